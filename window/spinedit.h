#pragma once

#include <QAbstractSpinBox>
#include <QLocale>

namespace raylight {

// A spin box whose text is the truth: its value is the text read as a number and kept within
// the range, or the previous value while the text is no number. The text stays as typed.
// Typing takes digits, signs and the decimal separator (a comma or a full stop both enter the
// locale's separator; with no decimals it is refused); pasted text is taken as it is.
// changed() reports every change of the text that the user makes, arrow steps included.
// The mouse wheel steps the box only while it has the focus; otherwise the wheel goes on to
// the parent, so that scrolling past the box changes nothing, and it never takes the focus.
// Entered from the keyboard or as the window's first focus, the box selects its whole text, so
// that typing replaces the value; a click puts the cursor where it points. Getting the focus
// back with its window keeps the cursor and selection as they were.
class SpinEdit : public QAbstractSpinBox {
    Q_OBJECT

public:
    SpinEdit(int decimals, QWidget* parent);

    double value() const { return value_; }
    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    double singleStep() const { return singleStep_; }
    int decimals() const { return decimals_; }

    // Setting from code reports nothing; the text shows the value kept within the range.
    void setValue(double value);
    void setMinimum(double minimum);
    void setMaximum(double maximum);
    void setSingleStep(double step);

    void stepBy(int steps) override;

signals:
    void changed();

protected:
    StepEnabled stepEnabled() const override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void setRange(double minimum, double maximum); // minimum <= maximum
    void onTextChanged();
    void readText();
    QLocale numberLocale() const;
    double bounded(double value) const;

    int decimals_;
    double minimum_ = 0;
    double maximum_ = 100;
    double singleStep_ = 1;
    double value_ = 0;
    bool settingFromCode_ = false;
    bool entered_ = false; // the focus came from another control, not back with the window
};

// The integer spin box: no decimals.
class IntSpinEdit : public SpinEdit {
    Q_OBJECT

public:
    explicit IntSpinEdit(QWidget* parent = nullptr) : SpinEdit(0, parent) {}
};

// The float spin box: two decimals.
class FloatSpinEdit : public SpinEdit {
    Q_OBJECT

public:
    explicit FloatSpinEdit(QWidget* parent = nullptr) : SpinEdit(2, parent) {}
};

} // namespace raylight

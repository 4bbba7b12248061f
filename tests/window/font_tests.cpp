// The window carries its font: with the system's copy hidden from fontconfig, the panel shows
// exactly what it shows with it.
#include "tests/support/process.h"
#include "tests/support/windowtest.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using raylight::test::runProcess;

// The system's own fontconfig set-up less the condensed DejaVu Sans files.
QString writeSetUpHidingTheFont(const QString& folder) {
    const QString path = folder + QStringLiteral("/fonts.conf");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <include ignore_missing="no">/etc/fonts/fonts.conf</include>
  <selectfont><rejectfont><glob>*/DejaVuSansCondensed*</glob></rejectfont></selectfont>
</fontconfig>
)") < 0)
        return {};
    return path;
}

// Runs a program through env(1), with `settings` (NAME=value) added to the environment.
std::string runWith(const std::vector<std::string>& settings, std::vector<std::string> command) {
    command.insert(command.begin(), settings.begin(), settings.end());
    command.insert(command.begin(), "/usr/bin/env");
    const raylight::test::ProcessResult result = runProcess(command);
    EXPECT_EQ(result.status, 0) << command.back() << ": " << result.err;
    return result.out;
}

// What the panel shows in a window of a process of its own.
QImage panelShown(const std::vector<std::string>& settings, const QString& out) {
    runWith(settings, {QCoreApplication::applicationDirPath().toStdString() + "/window_panel_grab",
                       out.toStdString()});
    return QImage(out).convertToFormat(QImage::Format_RGB32);
}

TEST(WindowFont, PanelIsTheSameWithTheSystemsCopyHidden) {
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString setUp = writeSetUpHidingTheFont(folder.path());
    ASSERT_FALSE(setUp.isEmpty());
    const std::vector<std::string> hidden = {"FONTCONFIG_FILE=" + setUp.toStdString()};
    // Both set-ups are what they claim, or the comparison proves nothing.
    const std::vector<std::string> listFiles = {"fc-list", ":", "file"};
    ASSERT_NE(runWith({}, listFiles).find("/DejaVuSansCondensed.ttf"), std::string::npos)
        << "the system has no DejaVu Sans Condensed to hide";
    ASSERT_EQ(runWith(hidden, listFiles).find("/DejaVuSansCondensed"), std::string::npos);

    const QImage withFont = panelShown({}, folder.filePath(QStringLiteral("with.png")));
    const QImage without = panelShown(hidden, folder.filePath(QStringLiteral("without.png")));

    ASSERT_EQ(withFont.size(), QSize(592, 94));
    ASSERT_EQ(without.size(), withFont.size());
    EXPECT_EQ(pixelsOff(without, withFont), 0);
}

} // namespace

/*
 * Runs the behaviour tests under a single Application that outlives them, with error dialogs
 * turned into test failures by default.
 */
#include "testapp.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace raylight::test {

Application& app() {
    // Needs main's Application to exist: when tests are only listed, instance() is null.
    return static_cast<Application&>(*QCoreApplication::instance());
}

QMessageBox::StandardButton failOnErrorDialog(QMessageBox& box) {
    // Non-fatal, so the test carries on after Ok.
    ADD_FAILURE() << "unexpected error dialog: " << box.text().toStdString();
    return QMessageBox::Ok;
}

} // namespace raylight::test

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (at build time) needs no display.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    raylight::Application app(argc, argv);
    app.setErrorPrompt(raylight::test::failOnErrorDialog);
    return RUN_ALL_TESTS();
}

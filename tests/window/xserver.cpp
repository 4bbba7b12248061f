/*
 * Runs xdotool as a child process and reads window positions out of what it prints. screenPlace
 * sends its query through xdotool, so a failing command is reported there.
 */
#include "xserver.h"

#include "tests/support/process.h"

#include <gtest/gtest.h>

#include <sstream>

std::string xdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"/usr/bin/env", "xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const raylight::test::ProcessResult result = raylight::test::runProcess(command);
    // Records a failure without stopping the test, so the output is still returned; the message
    // reads the first argument, so the list must not be empty.
    EXPECT_EQ(result.status, 0) << "xdotool " << arguments.front() << ": " << result.err;
    return result.out;
}

QPoint screenPlace(const QWidget& window) {
    // Lines such as X=315 and Y=250.
    std::istringstream lines(
        xdotool({"getwindowgeometry", "--shell", std::to_string(window.winId())}));
    // Keeps -1 for a coordinate whose line is missing from the output.
    QPoint place(-1, -1);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("X="))
            place.setX(std::stoi(line.substr(2)));
        else if (line.starts_with("Y="))
            place.setY(std::stoi(line.substr(2)));
    }
    return place;
}

#pragma once
// The sending interface's texts that more than one of its windows shows.

#include <QString>

#include <string>

namespace tidewick::app {

// "Couldn't send to " and the device's name.
QString couldNotSendTitle(const std::string& alias);
// "Open Tidewick once and allow it to find devices on your network."
QString notSetUpText();
// "There's nothing to send."
QString nothingToSendText();

}  // namespace tidewick::app

// The error the user has to act on: its message, with its number in front, is what the status
// line shows.
#pragma once

#include <stdexcept>
#include <string>

namespace vrn {

class UserErrorException : public std::runtime_error {
public:
    // Message "{code}: {text}", or the text alone for code 99 (ErrorCode::plainText).
    UserErrorException(int code, const std::string& text);
};

// The numbers in use; the texts belong to the raisers.
namespace ErrorCode {
inline constexpr int notStartedFromFolder = 41; // no `docs` folder below the working folder
inline constexpr int autoScanNoPackages = 43;   // livery scan
inline constexpr int manualScanNoFolders = 48;
inline constexpr int manualScanNoLiveries = 53;
inline constexpr int autoScanNoLiveries = 143;
inline constexpr int manualFolderMissing = 243;
inline constexpr int scannedLiveriesMissing = 51; // scanned-liveries file
inline constexpr int scannedLiveriesNoSection = 52;
inline constexpr int scannedLiveriesEmpty = 533;
inline constexpr int scannedLiveriesNoAttribute = 999;
inline constexpr int referenceListIncomplete = 61;
inline constexpr int standFileNoAltitude = 65;
inline constexpr int wrongSimulator = 71;
inline constexpr int unknownSimulator = 77;
inline constexpr int noUserAircraft = 73;
inline constexpr int tooManyFailedLiveries = 81;
inline constexpr int airportListUnreadable = 88;
inline constexpr int parkPositionAttribute = 93;
inline constexpr int parkPositionTwice = 94;
inline constexpr int simulatorException = 95;
inline constexpr int plainText = 99; // message without a number
inline constexpr int noPackagesFolder = 150;
inline constexpr int licenseExpired = 402; // login refused by the data service
inline constexpr int licenseUnknown = 404;
inline constexpr int secondSession = 405;
} // namespace ErrorCode

} // namespace vrn

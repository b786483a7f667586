#pragma once
// The appcast feed and the checks on what it offers: reading the items, ordering versions,
// choosing the newest update, and the Ed25519 signature every package must carry.

#include <QByteArray>
#include <QString>

#include <filesystem>
#include <optional>
#include <variant>
#include <vector>

#include "app/updates/update_framework.h"

namespace tidewick::app {

// The XML namespace of the feed's own elements and attributes.
inline const QString appcastNamespace = QStringLiteral("urn:tidewick:updates");

// The feed's items (those with an https download, a version and a signature), or the reason it
// could not be read.
struct AppcastError {
    QString message;
};
std::variant<std::vector<UpdateItem>, AppcastError> parseAppcast(const QByteArray& xml);

// <0 when a is older than b, 0 when equal, >0 when newer: digit runs compare as numbers,
// "1.10" after "1.9"; a release after its pre-release ("1.0" after "1.0b1").
int compareVersions(const QString& a, const QString& b);

// The newest item newer than the running version, if any.
std::optional<UpdateItem> newestUpdate(const std::vector<UpdateItem>& items,
                                       const QString& runningVersion);

// Whether `signatureBase64` is the Ed25519 signature of `data` under the 32-byte public key.
bool verifyUpdateSignature(const QByteArray& publicKey, const QByteArray& data,
                           const QString& signatureBase64);

// The version a Debian package names in its own control data (read by dpkg-deb), or nothing
// when the file is no readable package. Only for packages whose signature was checked.
std::optional<QString> debianPackageVersion(const std::filesystem::path& package);

// A key of 32 zero bytes: a placeholder, under which forged signatures can pass the curve's
// check, so it verifies nothing.
bool isPlaceholderKey(const QByteArray& publicKey);

}  // namespace tidewick::app

#pragma once
// MIME types from file names (the `fileType` of LocalSend file records), from one fixed table.

#include <string>
#include <string_view>

namespace tidewick {

namespace MIMEType {

// The type for the name's extension (the text after the last "." of the last path component,
// in any letter case); "application/octet-stream" when the table does not know it.
std::string forFileName(std::string_view fileName);
// The MIME type (any letter case, may be empty) names an image or a video, or else the name's
// extension does.
bool isPhotoOrVideo(std::string_view mime, std::string_view fileName);

}  // namespace MIMEType

}  // namespace tidewick

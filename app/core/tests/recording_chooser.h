#pragma once
// A file chooser for tests: it notes each request and answers at once with the paths the test
// set (none: a cancel).

#include <filesystem>
#include <functional>
#include <vector>

#include "app/core/file_chooser.h"

namespace tidewick::app::testing {

class RecordingChooser final : public FileChooser {
public:
    void choose(const ChooserRequest& request, std::function<void(ChooserAnswer)> done) override {
        requests.push_back(request);
        done({answer, {}});
    }
    std::vector<ChooserRequest> requests;
    std::vector<std::filesystem::path> answer;
};

}  // namespace tidewick::app::testing

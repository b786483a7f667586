/*
 * Checks the base-directory functions against variables that are unset, empty, relative or
 * absolute. HOME is pinned first, so the fallbacks have known paths to compare with. Scoped
 * overrides then set each variable and put the old state back when they are destroyed.
 */
#include "platform/xdg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tidewick::platform {
namespace {

// Sets an environment variable for one scope and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied into a string before the change below, since setenv and unsetenv may invalidate
        // the pointer getenv returned.
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(Xdg, FallsBackToHomeAndIgnoresRelativeValues) {
    ScopedEnv home("HOME", "/home/tester");
    struct Case {
        const char* value;
        std::filesystem::path expected;
    };
    for (const Case& c :
         {Case{nullptr, "/home/tester/.local/share"}, Case{"", "/home/tester/.local/share"},
          Case{"relative/data", "/home/tester/.local/share"}, Case{"/srv/data", "/srv/data"}}) {
        ScopedEnv data("XDG_DATA_HOME", c.value);
        EXPECT_EQ(dataHome(), c.expected) << (c.value ? c.value : "(unset)");
    }
    ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    EXPECT_EQ(configHome(), "/home/tester/.config");
    ScopedEnv cache("XDG_CACHE_HOME", "/c");
    EXPECT_EQ(cacheHome(), "/c");
    // A relative value leaves this path empty, because the runtime directory has no fallback under
    // HOME.
    ScopedEnv runtime("XDG_RUNTIME_DIR", "run/user");
    EXPECT_TRUE(runtimeDirectory().empty());
}

}  // namespace
}  // namespace tidewick::platform

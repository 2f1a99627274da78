// The stereo library stand-in: absent from the build's root, present in a
// root a test makes for it, answering what the environment says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/android/stereo.h"
#include "platform/os.h"
#include "platform_android/stereo_root.h"

TEST(AndroidStereo, TheBuildRootHasNoStereoLibrary) {
    unsetenv("ORVANE_ROOT");
    EXPECT_EQ(os_lib_map(ANW_STEREO_LIBRARY_PATH), nullptr);
}

TEST(AndroidStereo, ATestRootHoldsItBesideTheRest) {
    const std::string root = anwtest::makeStereoRoot();
    ASSERT_FALSE(root.empty());
    EXPECT_EQ(std::string(os_root_dir()), root);

    void *library = os_lib_map(ANW_STEREO_LIBRARY_PATH);
    ASSERT_NE(library, nullptr) << os_lib_error();
    auto isEnabled =
        reinterpret_cast<anw_s3d_is_enabled_fn>(os_lib_getaddr(library, ANW_STEREO_IS_ENABLED_NAME));
    ASSERT_NE(isEnabled, nullptr);
    struct Case {
        const char *value;
        int answer;
    } cases[] = {
        {"1", 1}, {"0", 0}, {"3", 3}, {"0x10", 16}, {"-1", -1}, {"", 0}, {"yes", 0}, {"1x", 0},
        {nullptr, 0},
    };
    for (const Case &c : cases) {
        if (c.value)
            setenv("ORVANE_S3D", c.value, 1);
        else
            unsetenv("ORVANE_S3D");
        EXPECT_EQ(isEnabled(), c.answer) << (c.value ? c.value : "(unset)");
    }
    EXPECT_EQ(os_lib_unmap(library), 0);

    // The rest of the build's root is there, and its directories are the
    // test's own to write in.
    char path[512];
    ASSERT_EQ(os_path_map("/vendor/lib/liborvane_android.so", path, sizeof(path)), 0);
    EXPECT_EQ(access(path, R_OK), 0) << path;
    ASSERT_EQ(os_path_map("/data/misc/gpu/", path, sizeof(path)), 0);
    struct stat st;
    ASSERT_EQ(lstat(path, &st), 0) << path;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// System properties: seeding from the environment, the bounds of keys and
// values, and defaults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/android/android_test.h"
#include "platform/android/properties.h"
#include "platform/vrl_test.h"

namespace {

// A value buffer with a guard region behind the ORV_PROPERTY_VALUE_MAX
// bytes property_get may write.
struct ValueBuffer {
    // Indexes from ORV_PROPERTY_VALUE_MAX to the end of the array are the guard. property_get
    // takes no buffer size, so a write past the limit can be seen only here.
    char bytes[ORV_PROPERTY_VALUE_MAX + 16];
    // The fill leaves no zero byte anywhere, so the strlen in get() relies on property_get to
    // terminate what it writes.
    ValueBuffer() { memset(bytes, 'G', sizeof(bytes)); }
    bool guardIntact() const {
        for (size_t i = ORV_PROPERTY_VALUE_MAX; i < sizeof(bytes); i++)
            if (bytes[i] != 'G')
                return false;
        return true;
    }
};

// Checks each lookup for an overrun and for its returned length, then copies the value out before
// the buffer goes. A null fallback is passed on as it is.
std::string get(const char *key, const char *fallback = "default") {
    ValueBuffer value;
    const int n = property_get(key, value.bytes, fallback);
    EXPECT_TRUE(value.guardIntact());
    EXPECT_EQ(n, static_cast<int>(strlen(value.bytes)));
    return value.bytes;
}

// The variable must be set before the reload, which takes its entries from there. An earlier seed
// is overwritten.
void seed(const std::string &text) {
    setenv("ORVANE_PROPERTIES", text.c_str(), 1);
    stubprop_reload();
}

} // namespace

TEST(AndroidProperties, SeedsFromTheEnvironmentAndSkipsMalformedEntries) {
    // Both limits count the terminator, so a string of exactly the limit's length is one character
    // too long.
    const std::string longKey(ORV_PROPERTY_KEY_MAX, 'k');
    const std::string longValue(ORV_PROPERTY_VALUE_MAX, 'v');
    // Four entries are refused and logged: "novalue", "=orphan", the long key and the long value.
    // The gap in ";;" and the empty value of debug.empty are not reported, which keeps the count
    // below at 4.
    seed("debug.egl.swapinterval=2;;novalue;=orphan;debug.a=x=y;" + longKey + "=1;debug.long=" +
         longValue + ";debug.empty=;debug.egl.swapinterval=3;last=end");

    struct Case {
        const char *key;
        const char *expected;
    } cases[] = {
        {"debug.egl.swapinterval", "3"}, // a later entry wins
        {"debug.a", "x=y"},              // split at the first '='
        {"novalue", "default"},
        {"debug.long", "default"},       // an over-long value is skipped, not cut
        {"debug.empty", "default"},      // an empty value answers the default
        {"last", "end"},
        {"", "default"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(get(c.key), c.expected) << "key " << c.key;
    EXPECT_EQ(get(longKey.c_str()), "default");
    // Each skipped entry is reported.
    EXPECT_EQ(vrltest_log_contains(3, "Orvane-Android", nullptr, "ORVANE_PROPERTIES"), 4u);
}

TEST(AndroidProperties, ValuesAndKeysAreBounded) {
    // 91 characters and the terminator fill the 92 bytes exactly; value92 leaves no room for the
    // terminator.
    const std::string value91(ORV_PROPERTY_VALUE_MAX - 1, 'a');
    const std::string value92(ORV_PROPERTY_VALUE_MAX, 'b');
    const std::string key31(ORV_PROPERTY_KEY_MAX - 1, 'k');
    const std::string key32(ORV_PROPERTY_KEY_MAX, 'k');

    EXPECT_EQ(property_set("debug.v", value91.c_str()), 0);
    EXPECT_EQ(get("debug.v"), value91);
    EXPECT_EQ(property_set("debug.v", value92.c_str()), -EINVAL);
    EXPECT_EQ(get("debug.v"), value91) << "a refused set leaves the old value";

    EXPECT_EQ(property_set(key31.c_str(), "ok"), 0);
    EXPECT_EQ(get(key31.c_str()), "ok");
    EXPECT_EQ(property_set(key32.c_str(), "no"), -EINVAL);
    EXPECT_EQ(property_set(nullptr, "no"), -EINVAL);
    EXPECT_EQ(property_set("", "no"), -EINVAL);
    // A null value is refused, while an empty string is accepted and makes the property read as
    // unset.
    EXPECT_EQ(property_set("debug.v", nullptr), -EINVAL);

    // An over-long default is cut to 91 characters and terminated.
    const std::string longDefault(200, 'd');
    EXPECT_EQ(get("debug.unset", longDefault.c_str()), std::string(ORV_PROPERTY_VALUE_MAX - 1, 'd'));
}

TEST(AndroidProperties, DefaultsAndBadArguments) {
    // With no default, an unset key yields an empty string of length 0, not an error.
    EXPECT_EQ(get("debug.unset", nullptr), "");
    // A null key is an error for property_set, but a lookup answers it with the default.
    EXPECT_EQ(get(nullptr, "fallback"), "fallback");
    EXPECT_EQ(property_get("debug.unset", nullptr, "x"), -EINVAL);

    ASSERT_EQ(property_set("debug.egl.changepixelformat", "0"), 0);
    EXPECT_EQ(get("debug.egl.changepixelformat", "1"), "0");
    ASSERT_EQ(property_set("debug.egl.changepixelformat", ""), 0);
    EXPECT_EQ(get("debug.egl.changepixelformat", "1"), "1");
}

TEST(AndroidProperties, ReloadForgetsValuesSetSinceTheSeed) {
    seed("debug.a=1");
    ASSERT_EQ(property_set("debug.b", "2"), 0);
    // The reload rebuilds the table from the environment alone: debug.a comes back, debug.b does
    // not.
    stubprop_reload();
    EXPECT_EQ(get("debug.a"), "1");
    EXPECT_EQ(get("debug.b"), "default");
}

// What the K2D tests share: a fixture that starts each test with an empty
// log capture and the library's records at their defaults, and assertions
// on the K2D lines of the log.
#ifndef ORVANE_TESTS_K2D_TEST_SUPPORT_H
#define ORVANE_TESTS_K2D_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "k2d_records.h"
#include "platform/vrl_test.h"

namespace k2dtest {

class Fixture : public ::testing::Test {
protected:
    void SetUp() override {
        vrltest_log_clear();
        g_hw_capabilities = k2d_hw_capabilities{};
        const k2d_panel_settings_rec defaults = {};
        k2d_config_set_panel_settings(&defaults);
        k2d_vrl_setdrawcontextid(0);
    }
};

// Lines at level 1 under "Orvane-K2D" whose text is exactly `text`.
inline size_t k2dLogCount(const std::string &text) {
    return vrltest_log_match(1, "Orvane-K2D", nullptr, text.c_str());
}

// Every K2D line logged since the last clear.
inline size_t k2dLogLines() { return vrltest_log_match(-1, "Orvane-K2D", nullptr, nullptr); }

// The low 32 bits of an address, as the K2D messages print it.
inline std::string hex(const void *p) {
    char text[16];
    snprintf(text, sizeof text, "0x%x", static_cast<unsigned int>(reinterpret_cast<uintptr_t>(p)));
    return text;
}

} // namespace k2dtest

#endif

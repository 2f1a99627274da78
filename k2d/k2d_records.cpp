// The records of the K2D library that its utility module reads, and the
// setters through which the configuration and the kernel-interface glue fill
// them.
#include "k2d_records.h"

namespace {

uint32_t g_drawContextId = 0;

k2d_dump_settings dumpSettings(const k2d_dump_settings &configured) {
    k2d_dump_settings out = configured;
    if (out.numberofdumps == 0)
        out.numberofdumps = K2D_DEFAULT_NUMBER_OF_DUMPS;
    return out;
}

} // namespace

extern "C" {

k2d_hw_capabilities g_hw_capabilities;
k2d_panel_settings_rec g_k2d_panel_settings = {
    0,
    {0, K2D_DEFAULT_NUMBER_OF_DUMPS, 0},
    {0, K2D_DEFAULT_NUMBER_OF_DUMPS, 0},
    {0, K2D_DEFAULT_NUMBER_OF_DUMPS, 0},
    0,
    0,
    0,
};

void k2d_config_set_panel_settings(const k2d_panel_settings_rec *settings) {
    if (!settings)
        return;
    g_k2d_panel_settings.enableDynamicDump = settings->enableDynamicDump;
    g_k2d_panel_settings.ibdump = dumpSettings(settings->ibdump);
    g_k2d_panel_settings.targetframedump = dumpSettings(settings->targetframedump);
    g_k2d_panel_settings.sourceframedump = dumpSettings(settings->sourceframedump);
    g_k2d_panel_settings.ibdump_count = 0;
    g_k2d_panel_settings.targetframedump_count = 0;
    g_k2d_panel_settings.sourceframedump_count = 0;
}

uint32_t k2d_vrl_getdrawcontextid(void) { return g_drawContextId; }

void k2d_vrl_setdrawcontextid(uint32_t id) { g_drawContextId = id; }

} // extern "C"

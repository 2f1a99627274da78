// Debug dumps of the K2D module: surfaces (a TGA file for the formats it
// can hold, else the raw planes) and IB lists (raw and as text), written
// under "/data/k2ddump/" as the dump settings of the configuration ask.
//
// A dump runs when its kind's enableDumpCapture is set, or, with
// enableDynamicDump, while its trigger file ("/data/misc/gpu/dumpsurf",
// "/data/misc/gpu/dumpib") can be opened for reading. Each kind counts the
// files it has written in g_k2d_panel_settings; at numberofdumps it stops,
// or, without stopafternumberofdumps, starts counting again from 0 and so
// overwrites the earlier files.
//
// Files are opened at os_path_map of their device path (the log lines name
// the device path), created owner-only (0600), truncated when they exist,
// and never opened through a symbolic link: surface pixels and command
// streams are the user's data, and the dump directories are fixed. A dump
// never fails its caller: a file it cannot open ends it with a message, and
// every file it opened is closed. The counters are guarded by the library's
// global lock, which the caller holds.
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "k2d_util.h"

namespace {

const char kTriggerDirectory[] = "/data/misc/gpu";
const char kImageDirectory[] = "/data/k2ddump/images/";
const char kIbDirectory[] = "/data/k2ddump/ib/";

constexpr size_t kNameRoom = 256;
constexpr size_t kTgaHeaderBytes = 18;

// Opens a dump file for writing by its device path; null on failure.
FILE *openDumpFile(const char *device_path, const char *mode) {
    char host[4096];
    if (os_path_map(device_path, host, sizeof host) != 0)
        return nullptr;
    const int fd = open(host, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    FILE *file = fdopen(fd, mode);
    if (!file)
        close(fd);
    return file;
}

// Whether the trigger file "/data/misc/gpu/<name>" can be opened for
// reading (it is only opened and closed).
bool triggerFileReadable(const char *name) {
    char device_path[kNameRoom];
    char host[4096];
    os_snprintf(device_path, sizeof device_path, "%s/%s", kTriggerDirectory, name);
    if (os_path_map(device_path, host, sizeof host) != 0)
        return false;
    const int fd = open(host, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

bool dumpEnabled(const k2d_dump_settings &settings, const char *trigger) {
    return settings.enableDumpCapture || (g_k2d_panel_settings.enableDynamicDump && triggerFileReadable(trigger));
}

// The counter rule: at numberofdumps the dump stops (false) when
// stopafternumberofdumps is set, else the counter starts again at 0.
bool counterAllows(const k2d_dump_settings &settings, uint32_t *count) {
    if (settings.numberofdumps > *count)
        return true;
    if (settings.stopafternumberofdumps)
        return false;
    *count = 0;
    return true;
}

// Writes size bytes of memory (nothing for a null address).
void writeBytes(FILE *file, const void *memory, size_t size) {
    if (memory && size)
        fwrite(memory, 1, size, file);
}

// The name of an IB's data (".bin") or text (".txt") file; false when it
// does not fit.
bool ibDumpName(char (&name)[kNameRoom], uint32_t counter, const k2d_ib_entry &ib, const char *extension) {
    const int n = os_snprintf(name, sizeof name, "%sk2d_ib_dump_%d_%d_0x%x_0x%x_%d%s", kIbDirectory,
                              static_cast<int>(k2d_vrl_getdrawcontextid()), static_cast<int>(counter),
                              k2d_util_low_address(ib.hostptr), ib.gpuaddr, static_cast<int>(ib.sizedwords * 4u),
                              extension);
    return n > 0 && static_cast<size_t>(n) < sizeof name;
}

void putLittle16(uint8_t *at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void writeTgaHeader(FILE *file, const k2d_surface_rec *surface) {
    const uint32_t bpp = k2d_util_get_bpp(surface->format);
    uint8_t header[kTgaHeaderBytes] = {};
    header[2] = 2; // uncompressed true-colour
    putLittle16(header + 12, surface->stride / (bpp / 8));
    putLittle16(header + 14, surface->height);
    header[16] = static_cast<uint8_t>(bpp);
    header[17] = 0x20; // rows stored top first
    fwrite(header, 1, sizeof header, file);
}

} // namespace

extern "C" {

int k2d_tga_can_dump(const k2d_surface_rec *surface) {
    if (!surface)
        return 0;
    const uint32_t code = K2D_FORMAT_CODE(surface->format);
    return code == 0x0B || code == 0x0D || code == 0x10;
}

void k2d_util_dump_surface(const k2d_surface_rec *surface, int is_target) {
    if (!surface)
        return;
    k2d_panel_settings_rec &g = g_k2d_panel_settings;
    const k2d_dump_settings &settings = is_target ? g.targetframedump : g.sourceframedump;
    uint32_t *count = is_target ? &g.targetframedump_count : &g.sourceframedump_count;
    if (!dumpEnabled(settings, "dumpsurf"))
        return;
    if (!counterAllows(settings, count)) {
        K2D_LOG("File Dump Not Possible [%d] F[%d] ND[%d] ST[%d]", is_target, static_cast<int>(*count),
                static_cast<int>(settings.numberofdumps), static_cast<int>(settings.stopafternumberofdumps));
        return;
    }

    const bool tga = k2d_tga_can_dump(surface);
    char name[kNameRoom];
    const int n = os_snprintf(name, sizeof name, "%sk2d_%s_surface_dump_%d_%d_%d_%d_%d_%d%s", kImageDirectory,
                              is_target ? "target" : "source", static_cast<int>(k2d_vrl_getdrawcontextid()),
                              static_cast<int>(*count), static_cast<int>(K2D_FORMAT_CODE(surface->format)),
                              static_cast<int>(surface->width), static_cast<int>(surface->height),
                              static_cast<int>(surface->stride), tga ? ".tga" : ".bin");
    ++*count;
    FILE *file = n > 0 && static_cast<size_t>(n) < sizeof name ? openDumpFile(name, "wb") : nullptr;
    if (!file) {
        K2D_LOG("failed to open a file");
        return;
    }
    K2D_LOG("dumping surface %s", name);
    if (tga) {
        writeTgaHeader(file, surface);
        writeBytes(file, surface->planes[0].host, surface->planes[0].size);
    } else {
        for (int i = 0; i < K2D_MAX_PLANES; ++i)
            writeBytes(file, surface->planes[i].host, surface->planes[i].size);
    }
    fclose(file);
}

void k2d_util_dump_ib(const k2d_ib_entry *list, uint32_t count) {
    k2d_panel_settings_rec &g = g_k2d_panel_settings;
    if (!list || !dumpEnabled(g.ibdump, "dumpib"))
        return;
    if (!counterAllows(g.ibdump, &g.ibdump_count))
        return;
    for (uint32_t i = 0; i < count; ++i) {
        const k2d_ib_entry &ib = list[i];
        char bin_name[kNameRoom];
        char txt_name[kNameRoom];
        const bool bin_named = ibDumpName(bin_name, g.ibdump_count++, ib, ".bin");
        const bool txt_named = ibDumpName(txt_name, g.ibdump_count++, ib, ".txt");

        FILE *bin = bin_named ? openDumpFile(bin_name, "wb") : nullptr;
        if (!bin) {
            K2D_LOG("failed to open a file");
            return;
        }
        FILE *txt = txt_named ? openDumpFile(txt_name, "w") : nullptr;
        if (!txt) {
            K2D_LOG("failed to open txt file");
            fclose(bin);
            return;
        }
        K2D_LOG("dumping IB %s", bin_name);
        writeBytes(bin, ib.hostptr, static_cast<size_t>(ib.sizedwords) * 4u);
        fclose(bin);
        const uint8_t *dwords = static_cast<const uint8_t *>(ib.hostptr);
        for (uint32_t d = 0; dwords && d < ib.sizedwords; ++d) {
            uint32_t dword;
            memcpy(&dword, dwords + 4u * d, sizeof dword);
            fprintf(txt, "%08x\n", dword);
        }
        fclose(txt);
    }
}

} // extern "C"

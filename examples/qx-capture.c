/* qx-capture: opens a USB/TCP camera by IP address, or a network camera found
 * by discovery on the host's network interfaces, prints its device
 * information and every feature, sets an exposure and a gain, streams depth,
 * colour and both IR images into four lent buffers and prints what arrived.
 *
 *   qx-capture --ip ADDR [--frames N] [--exposure N] [--gain N]
 *   qx-capture --gev [--serial S] [--frames N] [--exposure N] [--gain N]
 *
 * --gev opens the network camera with serial number S, or the first one
 * listed when no serial number is given.
 *
 * Uses only QXApi.h. Exits with status 1 after any failed call, printing the
 * call and its status text; 2 for a bad command line. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "QXApi.h"

/* Number of frame buffers main allocates and lends to the device. Lowering it also needs a shorter
   initialiser for main's memory array, which lists four NULLs. */
#define BUFFER_COUNT 4
#define FETCH_TIMEOUT_MS 3000

/* Feature ids used here (component left IR). */
#define FEATURE_EXPOSURE 0x1301u
#define FEATURE_GAIN 0x1303u
/* Both automatic modes are looked up with QXHasFeature before they are switched off, so a camera
   may lack them. */
#define FEATURE_AUTO_EXPOSURE 0x4300u
#define FEATURE_AUTO_GAIN 0x4302u

/* Set by ok() and by the out-of-memory branches, and never cleared. It ends the search loop in
   openNetworkCamera and becomes main's exit status, so a failure counts even where a return value
   is dropped. */
static int g_failed = 0;

/* Reports a failed call; true when the call succeeded. */
static int ok(QX_STATUS st, const char* call) {
    /* Success prints nothing. Any other status is reported at once and remembered in g_failed, so
       callers only have to unwind. */
    if (st == QX_SUCCESS) return 1;
    fprintf(stderr, "qx-capture: %s failed: %s (%d)\n", call, QXErrorString(st), st);
    g_failed = 1;
    return 0;
}

/* Runs an API call in main and jumps to its cleanup label on failure, with the call's source text
   as the name in the message. The do/while wrapper makes it one statement under an if. A function
   that uses it needs a done label; the helpers call ok() directly and return 0 instead. */
#define CHECK(call)                        \
    do {                                   \
        if (!ok((call), #call)) goto done; \
    } while (0)

static void usage(FILE* out) {
    fprintf(out,
            "usage: qx-capture --ip ADDR [--frames N] [--exposure N] [--gain N]\n"
            "       qx-capture --gev [--serial S] [--frames N] [--exposure N] [--gain N]\n");
}

/* Parses a whole decimal number within lo..hi. On failure it returns 0 and leaves *out alone, so
   "12x", an empty text and a number too large for long are all refused. */
static int parseCount(const char* text, long lo, long hi, long* out) {
    char* end = NULL;
    long v;
    /* strtol reports overflow through errno but does not reset it on success, so an older error
       would otherwise look like a bad number. */
    errno = 0;
    v = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return 0;
    *out = v;
    return 1;
}

/* The monotonic clock has an arbitrary zero point and ignores changes of the wall clock, so only
   the difference of two readings means something. */
static double nowSeconds(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* A text field that may fill its whole record field. */
static void printText(const char* label, const char* text, size_t size) {
    /* The precision stops printf at the end of the field when the text has no terminator. It must
       be an int, hence the cast. */
    printf("  %-18s %.*s\n", label, (int)strnlen(text, size), text);
}

static void printVersion(const char* label, QX_VERSION_INFO v) {
    printf("  %-18s %d.%d.%d\n", label, (int)v.major, (int)v.minor, (int)v.patch);
}

/* Unknown ids get a generic word; printFeatures prints the numeric id beside it, so they can still
   be told apart. */
static const char* componentName(uint32_t id) {
    switch (id) {
    case QX_COMPONENT_DEVICE:
        return "device";
    case QX_COMPONENT_DEPTH:
        return "depth";
    case QX_COMPONENT_LEFT_IR:
        return "left IR";
    case QX_COMPONENT_RIGHT_IR:
        return "right IR";
    case QX_COMPONENT_COLOR:
        return "colour";
    case QX_COMPONENT_LASER:
        return "laser";
    case QX_COMPONENT_IMU:
        return "IMU";
    case QX_COMPONENT_AUX:
        return "aux";
    case QX_COMPONENT_STORAGE:
        return "storage";
    default:
        return "component";
    }
}

/* The type is part of the feature id itself, so it is known without asking the device. */
static const char* typeName(uint32_t featureId) {
    switch (featureId & QX_FEATURE_TYPE_MASK) {
    case QX_FEATURE_TYPE_INT:
        return "int";
    case QX_FEATURE_TYPE_FLOAT:
        return "float";
    case QX_FEATURE_TYPE_ENUM:
        return "enum";
    case QX_FEATURE_TYPE_BOOL:
        return "bool";
    case QX_FEATURE_TYPE_STRING:
        return "string";
    case QX_FEATURE_TYPE_BYTEARRAY:
        return "bytes";
    case QX_FEATURE_TYPE_STRUCT:
        return "struct";
    default:
        return "?";
    }
}

static const char* formatName(int32_t format) {
    switch ((uint32_t)format) {
    case 0x10000000u:
        return "MONO8";
    case 0x11000000u:
        return "BAYER8GB";
    case 0x20000000u:
        return "DEPTH16";
    case 0x21000000u:
        return "YVYU";
    case 0x22000000u:
        return "YUYV";
    case 0x30000000u:
        return "RGB";
    case 0x32000000u:
        return "JPEG";
    default:
        return "other";
    }
}

static int printDeviceInfo(QX_DEV_HANDLE dev) {
    QX_DEVICE_BASE_INFO info;
    memset(&info, 0, sizeof info);
    /* After a failed call nothing of the record is printed and main goes straight to its cleanup. */
    if (!ok(QXGetDeviceInfo(dev, &info), "QXGetDeviceInfo")) return 0;
    printf("Device\n");
    printText("id", info.id, sizeof info.id);
    printText("vendor", info.vendorName, sizeof info.vendorName);
    printText("model", info.modelName, sizeof info.modelName);
    printText("user name", info.userDefinedName, sizeof info.userDefinedName);
    printVersion("hardware version", info.hardwareVersion);
    printVersion("firmware version", info.firmwareVersion);
    printText("config version", info.configVersion, sizeof info.configVersion);
    printText("firmware build", info.buildHash, sizeof info.buildHash);
    printText("interface", info.iface.id, sizeof info.iface.id);
    printText("address", info.netInfo.ip, sizeof info.netInfo.ip);
    return 1;
}

/* One feature's type, access and range or entries. */
static int printFeature(QX_DEV_HANDLE dev, const QX_FEATURE_INFO* f) {
    char access[8];
    size_t n = 0;
    uint32_t type = f->featureID & QX_FEATURE_TYPE_MASK;

    /* Bit 0 of the access mode is read and bit 1 is write: 3 prints "rw", 2 prints "w", and a mode
       with neither bit prints "-". */
    if (f->accessMode & 1) access[n++] = 'r';
    if (f->accessMode & 2) access[n++] = 'w';
    if (n == 0) access[n++] = '-';
    access[n] = '\0';
    /* The line is left open here; each branch below ends it, with the range, the entry count, the
       byte size or a bare newline. */
    printf("    0x%04x %-26.*s %-6s %-3s%s%s", (unsigned)f->featureID, (int)strnlen(f->name, sizeof f->name), f->name,
           typeName(f->featureID), access, f->writableAtRun ? " run" : "", f->isValid ? "" : " (unavailable)");
    /* An unavailable feature is listed, but its range is not queried, since a failed query would
       end the program. */
    if (!f->isValid) {
        printf("\n");
        return 1;
    }
    if (type == QX_FEATURE_TYPE_INT) {
        QX_INT_RANGE r;
        if (!ok(QXGetIntRange(dev, f->componentID, f->featureID, &r), "QXGetIntRange")) return 0;
        printf("  [%d, %d] step %d\n", (int)r.min, (int)r.max, (int)r.inc);
    } else if (type == QX_FEATURE_TYPE_FLOAT) {
        QX_FLOAT_RANGE r;
        if (!ok(QXGetFloatRange(dev, f->componentID, f->featureID, &r), "QXGetFloatRange")) return 0;
        printf("  [%g, %g] step %g\n", (double)r.min, (double)r.max, (double)r.inc);
    } else if (type == QX_FEATURE_TYPE_ENUM) {
        uint32_t count = 0, filled = 0, i;
        QX_ENUM_ENTRY* entries;
        if (!ok(QXGetEnumEntryCount(dev, f->componentID, f->featureID, &count), "QXGetEnumEntryCount")) return 0;
        printf("  %u entries\n", (unsigned)count);
        /* A feature with no entries is not an error. Returning here also avoids calloc(0), whose
           NULL result could be taken for lack of memory. */
        if (count == 0) return 1;
        entries = (QX_ENUM_ENTRY*)calloc(count, sizeof *entries);
        if (entries == NULL) {
            fprintf(stderr, "qx-capture: out of memory\n");
            g_failed = 1;
            return 0;
        }
        if (!ok(QXGetEnumEntryInfo(dev, f->componentID, f->featureID, entries, count, &filled), "QXGetEnumEntryInfo")) {
            free(entries);
            return 0;
        }
        /* Bounded by both counts, so neither unfilled entries nor memory behind the array are
           read. */
        for (i = 0; i < filled && i < count; ++i) {
            printf("        %-32.*s 0x%08x\n", (int)strnlen(entries[i].description, sizeof entries[i].description),
                   entries[i].description, (unsigned)entries[i].value);
        }
        free(entries);
    } else if (type == QX_FEATURE_TYPE_BYTEARRAY) {
        QX_BYTEARRAY_ATTR a;
        if (!ok(QXGetByteArrayAttr(dev, f->componentID, f->featureID, &a), "QXGetByteArrayAttr")) return 0;
        printf("  %d bytes\n", (int)a.size);
    } else {
        /* Bool, string, struct and unknown types have no range to show. */
        printf("\n");
    }
    return 1;
}

static int printFeatures(QX_DEV_HANDLE dev, QX_COMPONENT_ID components) {
    int step;
    printf("Features\n");
    /* The device first, then the others in bit order. */
    for (step = 0; step < 32; ++step) {
        /* Step 0 picks the device and steps 1 to 31 test bits 0 to 30; step 17, for example, gives
           0x10000. Ids the camera does not report are skipped below. */
        uint32_t id = step == 0 ? QX_COMPONENT_DEVICE : (uint32_t)1u << (step - 1);
        uint32_t count = 0, filled = 0, i;
        QX_FEATURE_INFO* infos;
        if ((components & id) == 0) continue;
        if (!ok(QXGetDeviceFeatureNumber(dev, id, &count), "QXGetDeviceFeatureNumber")) return 0;
        printf("  %s (0x%08x): %u features\n", componentName(id), (unsigned)id, (unsigned)count);
        if (count == 0) continue;
        infos = (QX_FEATURE_INFO*)calloc(count, sizeof *infos);
        if (infos == NULL) {
            fprintf(stderr, "qx-capture: out of memory\n");
            g_failed = 1;
            return 0;
        }
        if (!ok(QXGetDeviceFeatureInfo(dev, id, infos, count, &filled), "QXGetDeviceFeatureInfo")) {
            free(infos);
            return 0;
        }
        for (i = 0; i < filled && i < count; ++i) {
            /* printFeature returns 0 only after a failure already reported, so the listing just
               frees its array and passes the 0 on. */
            if (!printFeature(dev, &infos[i])) {
                free(infos);
                return 0;
            }
        }
        free(infos);
    }
    return 1;
}

/* Limits a requested value to the range and rounds it down to a step counted from the minimum, not
   from zero. With range [1, 100] and step 5, 50 becomes 1 + 49 / 5 * 5 = 46, and 200 is first cut
   to 100 and then becomes 96. */
static int32_t clampToRange(long value, const QX_INT_RANGE* r) {
    long v = value;
    if (v < r->min) v = r->min;
    if (v > r->max) v = r->max;
    /* A step of 0 or 1 needs no rounding, and skipping 0 avoids a division by zero. Clamping comes
       first so that v - r->min is not negative. */
    if (r->inc > 1) v = r->min + (v - r->min) / r->inc * r->inc;
    return (int32_t)v;
}

/* Manual exposure and gain of the left IR camera. */
static int setExposureAndGain(QX_DEV_HANDLE dev, long exposure, long gain) {
    const QX_COMPONENT_ID ir = QX_COMPONENT_LEFT_IR;
    QX_INT_RANGE r;
    int32_t value = 0;
    int32_t back = 0;

    bool has = false;

    /* A camera without automatic exposure or gain is in manual mode already. */
    if (!ok(QXHasFeature(dev, ir, FEATURE_AUTO_EXPOSURE, &has), "QXHasFeature(auto exposure)")) return 0;
    /* The automatic mode goes off before the range is read and the manual value is set. The set
       call runs only when the feature exists. */
    if (has && !ok(QXSetBool(dev, ir, FEATURE_AUTO_EXPOSURE, false), "QXSetBool(auto exposure)")) return 0;
    if (!ok(QXGetIntRange(dev, ir, FEATURE_EXPOSURE, &r), "QXGetIntRange(exposure)")) return 0;
    value = clampToRange(exposure, &r);
    if (!ok(QXSetInt(dev, ir, FEATURE_EXPOSURE, value), "QXSetInt(exposure)")) return 0;
    /* Read back so that the output shows the value the device reports as well as the one
       requested. */
    if (!ok(QXGetInt(dev, ir, FEATURE_EXPOSURE, &back), "QXGetInt(exposure)")) return 0;
    printf("Left IR exposure set to %d (reads %d)\n", (int)value, (int)back);

    /* The same sequence for gain; has, r, value and back are reused, each being filled again
       before it is read. */
    if (!ok(QXHasFeature(dev, ir, FEATURE_AUTO_GAIN, &has), "QXHasFeature(auto gain)")) return 0;
    if (has && !ok(QXSetBool(dev, ir, FEATURE_AUTO_GAIN, false), "QXSetBool(auto gain)")) return 0;
    if (!ok(QXGetIntRange(dev, ir, FEATURE_GAIN, &r), "QXGetIntRange(gain)")) return 0;
    value = clampToRange(gain, &r);
    if (!ok(QXSetInt(dev, ir, FEATURE_GAIN, value), "QXSetInt(gain)")) return 0;
    if (!ok(QXGetInt(dev, ir, FEATURE_GAIN, &back), "QXGetInt(gain)")) return 0;
    printf("Left IR gain set to %d (reads %d)\n", (int)value, (int)back);
    return 1;
}

/* Updates the device lists of every interface and opens the network camera
 * with serial number `serial` (NULL: the first one listed) on the interface
 * it was found through, handed out in *iface. */
static int openNetworkCamera(const char* serial, QX_INTERFACE_HANDLE* iface, QX_DEV_HANDLE* dev) {
    uint32_t count = 0, filled = 0, i;
    QX_INTERFACE_INFO* infos = NULL;
    int found = 0;

    /* Interfaces are refreshed before devices, and both before the counts and lists below are
       read. */
    if (!ok(QXUpdateInterfaceList(), "QXUpdateInterfaceList")) return 0;
    if (!ok(QXUpdateAllDeviceList(), "QXUpdateAllDeviceList")) return 0;
    if (!ok(QXGetInterfaceNumber(&count), "QXGetInterfaceNumber")) return 0;
    /* At least one element is requested, so a NULL result means lack of memory even when there are
       no interfaces. */
    infos = (QX_INTERFACE_INFO*)calloc(count > 0 ? count : 1, sizeof *infos);
    if (infos == NULL) {
        fprintf(stderr, "qx-capture: out of memory\n");
        g_failed = 1;
        return 0;
    }
    if (!ok(QXGetInterfaceList(infos, count, &filled), "QXGetInterfaceList")) goto out;
    /* Stops at the first matching camera or the first failed call; g_failed is tested because a
       failed device list does not break out by itself. */
    for (i = 0; i < filled && i < count && !found && !g_failed; ++i) {
        /* One byte more than the field, so an id that fills it completely still gets a terminator
           before it is passed on as a C string. */
        char id[sizeof infos[i].id + 1];
        uint32_t cams = 0, listed = 0, k;
        QX_DEVICE_BASE_INFO* list;
        if (infos[i].type == QX_INTERFACE_TYPE_USB) continue;
        snprintf(id, sizeof id, "%.*s", (int)strnlen(infos[i].id, sizeof infos[i].id), infos[i].id);
        if (!ok(QXOpenInterface(id, iface), "QXOpenInterface")) break;
        if (!ok(QXGetDeviceNumber(*iface, &cams), "QXGetDeviceNumber")) break;
        list = (QX_DEVICE_BASE_INFO*)calloc(cams > 0 ? cams : 1, sizeof *list);
        if (list == NULL) {
            fprintf(stderr, "qx-capture: out of memory\n");
            g_failed = 1;
            break;
        }
        /* Tested with if rather than break, so that the list is freed on both outcomes. */
        if (ok(QXGetDeviceList(*iface, list, cams, &listed), "QXGetDeviceList")) {
            for (k = 0; k < listed && k < cams && !found; ++k) {
                char camId[sizeof list[k].id + 1];
                snprintf(camId, sizeof camId, "%.*s", (int)strnlen(list[k].id, sizeof list[k].id), list[k].id);
                /* The serial number is compared with the device's id field, exactly and with case.
                   Without a serial number the first listed camera is taken. */
                if (serial != NULL && strcmp(camId, serial) != 0) continue;
                /* Set before the open call, so a camera that matches but cannot be opened ends the
                   search instead of letting another one be tried. */
                found = 1;
                printf("Network camera %s at %.*s on %s\n", camId,
                       (int)strnlen(list[k].netInfo.ip, sizeof list[k].netInfo.ip), list[k].netInfo.ip, id);
                /* The result is not tested here: ok() sets g_failed, and the return value at the
                   end takes that into account. */
                ok(QXOpenDevice(*iface, camId, dev, NULL), "QXOpenDevice");
            }
        }
        free(list);
        /* An interface without a match is closed before the next one is opened into the same
           variable. The matching one stays open, because the device was opened through it. */
        if (!found) {
            QXCloseInterface(*iface);
            *iface = NULL;
        }
    }
    /* Only a search that ran without errors reports a missing camera; a failed call has already
       printed its own message. */
    if (!found && !g_failed) {
        if (serial != NULL) {
            fprintf(stderr, "qx-capture: no network camera with serial number %s\n", serial);
        } else {
            fprintf(stderr, "qx-capture: no network camera found\n");
        }
        g_failed = 1;
    }
out:
    free(infos);
    return found && !g_failed;
}

/* What arrived of one component. */
struct ComponentStats {
    /* Fixed before capture starts; main matches each image's component id against it. */
    uint32_t id;
    long images;
    /* These describe the latest image of the component, so a change of size during the capture
       shows only its final state. */
    int32_t width, height, format, size;
    /* firstIndex is -1 until an image arrives. */
    int32_t firstIndex, lastIndex;
};

/* Checks the command line before touching the library, then opens a camera by one of two routes
   that both end with dev set. From there the path is shared: print, configure, enable streams,
   lend buffers, capture, summarise, close. Everything after the argument checks leaves through
   done, where libStarted, capturing, dev and memory tell what still has to be given back. */
int main(int argc, char** argv) {
    const char* ip = NULL;
    const char* serial = NULL;
    int gev = 0;
    long frames = 30, exposure = 500, gain = 32;
    int i;
    QX_INTERFACE_HANDLE iface = NULL;
    QX_DEV_HANDLE dev = NULL;
    QX_COMPONENT_ID components = 0, wanted;
    uint32_t frameSize = 0;
    /* All NULL from the start, because the cleanup frees every entry even when the failure came
       before any allocation. */
    unsigned char* memory[BUFFER_COUNT] = {NULL, NULL, NULL, NULL};
    struct ComponentStats stats[4];
    const uint32_t streams[4] = {QX_COMPONENT_DEPTH, QX_COMPONENT_COLOR, QX_COMPONENT_LEFT_IR, QX_COMPONENT_RIGHT_IR};
    int libStarted = 0, capturing = 0;
    long fetched = 0;
    double start = 0, elapsed = 0;

    for (i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : NULL;
        if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            usage(stdout);
            return 0;
        }
        /* Handled before the check for a value, since --gev takes none and may be the last
           argument. */
        if (strcmp(a, "--gev") == 0) {
            gev = 1;
            continue;
        }
        if (v == NULL) {
            fprintf(stderr, "qx-capture: %s needs a value\n", a);
            usage(stderr);
            return 2;
        }
        if (strcmp(a, "--ip") == 0) {
            ip = v;
        } else if (strcmp(a, "--serial") == 0) {
            serial = v;
        } else if (strcmp(a, "--frames") == 0) {
            if (!parseCount(v, 1, 1000000, &frames)) goto badValue;
        } else if (strcmp(a, "--exposure") == 0) {
            if (!parseCount(v, 0, 1000000000, &exposure)) goto badValue;
        } else if (strcmp(a, "--gain") == 0) {
            if (!parseCount(v, 0, 1000000000, &gain)) goto badValue;
        } else {
            fprintf(stderr, "qx-capture: unknown option %s\n", a);
            usage(stderr);
            return 2;
        }
        /* Skips the value just used. The continue after it keeps the loop out of the badValue
           branch, which is entered only by goto. */
        ++i;
        continue;
    badValue:
        fprintf(stderr, "qx-capture: bad value for %s: %s\n", a, v);
        return 2;
    }
    if (gev && ip != NULL) {
        fprintf(stderr, "qx-capture: --ip and --gev exclude each other\n");
        usage(stderr);
        return 2;
    }
    if (serial != NULL && !gev) {
        fprintf(stderr, "qx-capture: --serial needs --gev\n");
        usage(stderr);
        return 2;
    }
    if (ip == NULL && !gev) {
        fprintf(stderr, "qx-capture: --ip is required\n");
        usage(stderr);
        return 2;
    }

    CHECK(QXInitLib());
    /* Set only after the call succeeded, so a failed start is not followed by QXDeinitLib in the
       cleanup. */
    libStarted = 1;
    CHECK(QXSetLogLevel(5));
    if (gev) {
        if (!openNetworkCamera(serial, &iface, &dev)) goto done;
    } else {
        CHECK(QXOpenInterface("usb-dpb", &iface));
        CHECK(QXOpenDeviceWithIP(iface, ip, &dev));
    }
    if (!printDeviceInfo(dev)) goto done;
    CHECK(QXGetComponentIDs(dev, &components));
    if (!printFeatures(dev, components)) goto done;
    /* A camera without a left IR component skips this step, and --exposure and --gain then have no
       effect. */
    if ((components & QX_COMPONENT_LEFT_IR) != 0 && !setExposureAndGain(dev, exposure, gain)) goto done;

    /* Limits the request to streams the camera reports; one without colour, for example, is asked
       for the other three. */
    wanted = components & (QX_COMPONENT_DEPTH | QX_COMPONENT_COLOR | QX_COMPONENT_LEFT_IR | QX_COMPONENT_RIGHT_IR);
    CHECK(QXEnableComponents(dev, wanted));
    /* Read after the streams are enabled, so the size belongs to the set that will be captured. */
    CHECK(QXGetFrameBufferSize(dev, &frameSize));
    printf("Capture: components 0x%08x, %u bytes per frame, %d buffers\n", (unsigned)wanted, (unsigned)frameSize,
           BUFFER_COUNT);
    for (i = 0; i < BUFFER_COUNT; ++i) {
        memory[i] = (unsigned char*)malloc(frameSize > 0 ? frameSize : 1);
        if (memory[i] == NULL) {
            fprintf(stderr, "qx-capture: out of memory\n");
            g_failed = 1;
            goto done;
        }
        /* The device may write to the memory from here on, so it must stay allocated until the
           queue is cleared and the device closed. */
        CHECK(QXEnqueueBuffer(dev, memory[i], frameSize));
    }

    memset(stats, 0, sizeof stats);
    for (i = 0; i < 4; ++i) {
        stats[i].id = streams[i];
        stats[i].firstIndex = -1;
    }
    CHECK(QXStartCapture(dev));
    capturing = 1;
    start = nowSeconds();
    /* fetched counts frames that were fetched and also handed back. A failure in between leaves
       through done and prints no summary. */
    for (fetched = 0; fetched < frames; ++fetched) {
        QX_FRAME_DATA frame;
        int k;
        memset(&frame, 0, sizeof frame);
        CHECK(QXFetchFrame(dev, &frame, FETCH_TIMEOUT_MS));
        /* Bounded by the reported count and by the array's capacity. */
        for (k = 0; k < frame.validCount && k < QX_FRAME_MAX_IMAGES; ++k) {
            const QX_IMAGE_DATA* im = &frame.image[k];
            int s;
            for (s = 0; s < 4; ++s) {
                /* Images of components outside the four tracked ones are ignored. */
                if (stats[s].id != im->componentID) continue;
                /* Has to be tested before images is incremented, or the first index would never be
                   stored. */
                if (stats[s].images == 0) stats[s].firstIndex = im->imageIndex;
                ++stats[s].images;
                stats[s].lastIndex = im->imageIndex;
                stats[s].width = im->width;
                stats[s].height = im->height;
                stats[s].format = im->pixelFormat;
                stats[s].size = im->size;
            }
        }
        /* Hands the buffer back once the frame has been evaluated. By default 30 frames pass
           through 4 buffers, so capture depends on each one returning to the queue. */
        CHECK(QXEnqueueBuffer(dev, frame.userBuffer, (uint32_t)frame.bufferSize));
    }
    elapsed = nowSeconds() - start;

    /* The guard avoids dividing by zero when the clock shows no progress. 30 frames in 1.5 s print
       as 20.0 frames/s. */
    printf("Fetched %ld frames in %.2f s: %.1f frames/s\n", fetched, elapsed,
           elapsed > 0 ? (double)fetched / elapsed : 0.0);
    for (i = 0; i < 4; ++i) {
        /* An enabled stream that delivered nothing still gets its line, with 0 images and index
           -1..0. */
        if ((wanted & stats[i].id) == 0) continue;
        printf("  %-9s %6ld images  %4dx%-4d %-8s %8d bytes  image index %d..%d\n", componentName(stats[i].id),
               stats[i].images, (int)stats[i].width, (int)stats[i].height, formatName(stats[i].format),
               (int)stats[i].size, (int)stats[i].firstIndex, (int)stats[i].lastIndex);
    }

    /* Cleared before the call, so that a failing QXStopCapture is reported once and not repeated
       by the cleanup. */
    capturing = 0;
    CHECK(QXStopCapture(dev));
    CHECK(QXClearBufferQueue(dev));
    {
        /* The same idea for the handle: dev is NULL before the close is tried, so the cleanup
           cannot close it a second time. */
        QX_DEV_HANDLE closing = dev;
        dev = NULL;
        CHECK(QXCloseDevice(closing, false));
    }
    libStarted = 0;
    CHECK(QXDeinitLib());

/* The successful path arrives here too, but with the flags and dev already cleared, so only the
   buffers are left to free. */
done:
    /* After a failure: give everything back, quietly. */
    if (capturing) QXStopCapture(dev);
    if (dev != NULL) {
        QXClearBufferQueue(dev);
        QXCloseDevice(dev, false);
    }
    if (libStarted) QXDeinitLib();
    /* Comes after the device is closed because the buffers were lent to it. Entries never
       allocated are NULL, which free ignores. */
    for (i = 0; i < BUFFER_COUNT; ++i) free(memory[i]);
    return g_failed ? 1 : 0;
}

/* qx-isp: turns one raw 8-bit Bayer image into a colour picture with the
 * SDK's software ISP and writes it as a binary PPM.
 *
 *   qx-isp --raw FILE --size WxH [--pattern N] --out FILE.ppm
 *   qx-isp --ip ADDR [--pattern N] --out FILE.ppm
 *
 * --raw reads width x height bytes, one per pixel, rows top to bottom.
 * --ip opens the USB/TCP camera at that address, puts its colour camera into
 * an 8-bit Bayer image mode (the current one when it is one already) and
 * takes one colour frame. --pattern is the layout of each 2x2 cell:
 * 0 GBRG, 1 BGGR, 2 RGGB, 3 GRBG, 255 taken from the image's pixel format
 * (the default; a raw file counts as GBRG then).
 *
 * Uses only QXApi.h. Exits with status 1 after a failed call or file
 * operation, printing what failed; 2 for a bad command line. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "QXApi.h"

#define FETCH_TIMEOUT_MS 3000
#define FETCH_ATTEMPTS 10
#define BUFFER_COUNT 2
#define MAX_EXTENT 16384
#define PATTERN_FROM_FORMAT 255
#define CHANNELS 3

/* The image-mode enumeration of an image component: an SDK pixel format in
 * the top byte, width << 12 | height below it. */
#define FEATURE_IMAGE_MODE 0x3109u
#define MODE_FORMAT_MASK 0xFF000000u

static int isBayer8(int32_t format) {
    return format == QX_PIXEL_FORMAT_BAYER8GB || format == QX_PIXEL_FORMAT_BAYER8BG ||
           format == QX_PIXEL_FORMAT_BAYER8GR || format == QX_PIXEL_FORMAT_BAYER8RG;
}

/* The pixel format a raw image of this layout carries. */
static int32_t formatOfPattern(long pattern) {
    switch (pattern) {
    case 1:
        return QX_PIXEL_FORMAT_BAYER8BG;
    case 2:
        return QX_PIXEL_FORMAT_BAYER8RG;
    case 3:
        return QX_PIXEL_FORMAT_BAYER8GR;
    default:
        return QX_PIXEL_FORMAT_BAYER8GB;
    }
}

static void usage(FILE* out) {
    fprintf(out,
            "usage: qx-isp --raw FILE --size WxH [--pattern N] --out FILE.ppm\n"
            "       qx-isp --ip ADDR [--pattern N] --out FILE.ppm\n"
            "  N: 0 GBRG, 1 BGGR, 2 RGGB, 3 GRBG, 255 from the image's format (default)\n");
}

/* Reports a failed call; true when the call succeeded. */
static int ok(QX_STATUS st, const char* call) {
    if (st == QX_SUCCESS) return 1;
    fprintf(stderr, "qx-isp: %s failed: %s (%d)\n", call, QXErrorString(st), st);
    return 0;
}

static int parseLong(const char* text, long lo, long hi, long* out) {
    char* end = NULL;
    long v;
    errno = 0;
    v = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return 0;
    *out = v;
    return 1;
}

/* "WxH" with both in 1..MAX_EXTENT. */
static int parseSize(const char* text, long* width, long* height) {
    char w[16], h[16];
    const char* x = strchr(text, 'x');
    size_t n;
    if (x == NULL) return 0;
    n = (size_t)(x - text);
    if (n == 0 || n >= sizeof w || strlen(x + 1) >= sizeof h) return 0;
    memcpy(w, text, n);
    w[n] = '\0';
    strcpy(h, x + 1);
    return parseLong(w, 1, MAX_EXTENT, width) && parseLong(h, 1, MAX_EXTENT, height);
}

/* The whole raw file, which must hold exactly `expected` bytes. */
static unsigned char* readRaw(const char* path, size_t expected) {
    FILE* f = fopen(path, "rb");
    unsigned char* data;
    size_t got;
    int extra;
    if (f == NULL) {
        fprintf(stderr, "qx-isp: cannot open %s: %s\n", path, strerror(errno));
        return NULL;
    }
    data = (unsigned char*)malloc(expected);
    if (data == NULL) {
        fprintf(stderr, "qx-isp: out of memory\n");
        fclose(f);
        return NULL;
    }
    got = fread(data, 1, expected, f);
    extra = got == expected ? fgetc(f) : EOF;
    if (ferror(f)) {
        fprintf(stderr, "qx-isp: cannot read %s\n", path);
    } else if (got != expected || extra != EOF) {
        fprintf(stderr, "qx-isp: %s holds %s%lu bytes, the image size needs %lu\n", path,
                got == expected ? "more than " : "", (unsigned long)got, (unsigned long)expected);
    } else {
        fclose(f);
        return data;
    }
    fclose(f);
    free(data);
    return NULL;
}

/* Writes the BGR image as a binary PPM (red, green, blue per pixel). */
static int writePpm(const char* path, const unsigned char* bgr, long width, long height) {
    FILE* f = fopen(path, "wb");
    long row, col;
    unsigned char* line;
    int good;
    if (f == NULL) {
        fprintf(stderr, "qx-isp: cannot create %s: %s\n", path, strerror(errno));
        return 0;
    }
    line = (unsigned char*)malloc((size_t)width * CHANNELS);
    if (line == NULL) {
        fprintf(stderr, "qx-isp: out of memory\n");
        fclose(f);
        return 0;
    }
    good = fprintf(f, "P6\n%ld %ld\n255\n", width, height) > 0;
    for (row = 0; good && row < height; ++row) {
        const unsigned char* in = bgr + (size_t)row * (size_t)width * CHANNELS;
        for (col = 0; col < width; ++col) {
            line[col * CHANNELS + 0] = in[col * CHANNELS + 2];
            line[col * CHANNELS + 1] = in[col * CHANNELS + 1];
            line[col * CHANNELS + 2] = in[col * CHANNELS + 0];
        }
        good = fwrite(line, 1, (size_t)width * CHANNELS, f) == (size_t)width * CHANNELS;
    }
    free(line);
    if (fclose(f) != 0) good = 0;
    if (!good) fprintf(stderr, "qx-isp: cannot write %s\n", path);
    return good;
}

/* One raw image: its bytes (owned), size and pixel format. */
struct RawImage {
    unsigned char* data;
    long width, height;
    int32_t format;
};

/* Puts the colour camera into an 8-bit Bayer mode: the current mode when it
 * is one, else the first the camera offers. */
static int selectBayerMode(QX_DEV_HANDLE dev) {
    uint32_t mode = 0, count = 0, filled = 0, i;
    QX_ENUM_ENTRY* entries;
    int found = 0;
    if (!ok(QXGetEnum(dev, QX_COMPONENT_COLOR, FEATURE_IMAGE_MODE, &mode), "QXGetEnum(image mode)")) return 0;
    if (isBayer8((int32_t)(mode & MODE_FORMAT_MASK))) return 1;
    if (!ok(QXGetEnumEntryCount(dev, QX_COMPONENT_COLOR, FEATURE_IMAGE_MODE, &count), "QXGetEnumEntryCount")) return 0;
    entries = (QX_ENUM_ENTRY*)calloc(count > 0 ? count : 1, sizeof *entries);
    if (entries == NULL) {
        fprintf(stderr, "qx-isp: out of memory\n");
        return 0;
    }
    if (!ok(QXGetEnumEntryInfo(dev, QX_COMPONENT_COLOR, FEATURE_IMAGE_MODE, entries, count, &filled),
            "QXGetEnumEntryInfo")) {
        free(entries);
        return 0;
    }
    for (i = 0; i < filled && i < count && !found; ++i) {
        if (isBayer8((int32_t)((uint32_t)entries[i].value & MODE_FORMAT_MASK))) {
            mode = (uint32_t)entries[i].value;
            found = 1;
        }
    }
    free(entries);
    if (!found) {
        fprintf(stderr, "qx-isp: the camera's colour component offers no 8-bit Bayer image mode\n");
        return 0;
    }
    return ok(QXSetEnum(dev, QX_COMPONENT_COLOR, FEATURE_IMAGE_MODE, mode), "QXSetEnum(image mode)");
}

/* Copies the first good colour image of a frame; 1 when there was one. */
static int takeColourImage(const QX_FRAME_DATA* frame, struct RawImage* raw) {
    int k;
    for (k = 0; k < frame->validCount && k < QX_FRAME_MAX_IMAGES; ++k) {
        const QX_IMAGE_DATA* im = &frame->image[k];
        size_t bytes;
        if (im->componentID != QX_COMPONENT_COLOR || im->status != 0 || !isBayer8(im->pixelFormat)) continue;
        if (im->width <= 0 || im->height <= 0 || im->buffer == NULL) continue;
        bytes = (size_t)im->width * (size_t)im->height;
        if ((size_t)im->size < bytes) continue;
        raw->data = (unsigned char*)malloc(bytes);
        if (raw->data == NULL) return 0;
        memcpy(raw->data, im->buffer, bytes);
        raw->width = im->width;
        raw->height = im->height;
        raw->format = im->pixelFormat;
        return 1;
    }
    return 0;
}

/* One colour frame from the camera at `ip`, in its Bayer mode. */
static int captureRaw(const char* ip, struct RawImage* raw) {
    QX_INTERFACE_HANDLE iface = NULL;
    QX_DEV_HANDLE dev = NULL;
    QX_COMPONENT_ID components = 0, enabled = 0;
    uint32_t frameSize = 0;
    unsigned char* memory[BUFFER_COUNT] = {NULL, NULL};
    int i, attempt, capturing = 0, good = 0;

    if (!ok(QXInitLib(), "QXInitLib")) return 0;
    QXSetLogLevel(5);
    if (!ok(QXOpenInterface("usb-dpb", &iface), "QXOpenInterface")) goto done;
    if (!ok(QXOpenDeviceWithIP(iface, ip, &dev), "QXOpenDeviceWithIP")) goto done;
    if (!ok(QXGetComponentIDs(dev, &components), "QXGetComponentIDs")) goto done;
    if ((components & QX_COMPONENT_COLOR) == 0) {
        fprintf(stderr, "qx-isp: the camera at %s has no colour component\n", ip);
        goto done;
    }
    if (!selectBayerMode(dev)) goto done;
    if (!ok(QXGetEnabledComponents(dev, &enabled), "QXGetEnabledComponents")) goto done;
    if (enabled != 0 && !ok(QXDisableComponents(dev, enabled), "QXDisableComponents")) goto done;
    if (!ok(QXEnableComponents(dev, QX_COMPONENT_COLOR), "QXEnableComponents")) goto done;
    if (!ok(QXGetFrameBufferSize(dev, &frameSize), "QXGetFrameBufferSize")) goto done;
    for (i = 0; i < BUFFER_COUNT; ++i) {
        memory[i] = (unsigned char*)malloc(frameSize > 0 ? frameSize : 1);
        if (memory[i] == NULL) {
            fprintf(stderr, "qx-isp: out of memory\n");
            goto done;
        }
        if (!ok(QXEnqueueBuffer(dev, memory[i], frameSize), "QXEnqueueBuffer")) goto done;
    }
    if (!ok(QXStartCapture(dev), "QXStartCapture")) goto done;
    capturing = 1;
    for (attempt = 0; attempt < FETCH_ATTEMPTS && !good; ++attempt) {
        QX_FRAME_DATA frame;
        memset(&frame, 0, sizeof frame);
        if (!ok(QXFetchFrame(dev, &frame, FETCH_TIMEOUT_MS), "QXFetchFrame")) goto done;
        good = takeColourImage(&frame, raw);
        if (!good && !ok(QXEnqueueBuffer(dev, frame.userBuffer, (uint32_t)frame.bufferSize), "QXEnqueueBuffer"))
            goto done;
    }
    if (!good) fprintf(stderr, "qx-isp: no Bayer colour image in %d frames\n", FETCH_ATTEMPTS);

done:
    if (capturing) QXStopCapture(dev);
    if (dev != NULL) {
        QXClearBufferQueue(dev);
        QXCloseDevice(dev, false);
    }
    QXDeinitLib();
    for (i = 0; i < BUFFER_COUNT; ++i) free(memory[i]);
    return good;
}

/* Runs the raw image through a fresh ISP into `bgr` (width x height x 3). */
static int develop(const struct RawImage* raw, long pattern, unsigned char* bgr) {
    QX_ISP_HANDLE isp = NULL;
    QX_IMAGE_DATA in, out;
    const int size[2] = {(int)raw->width, (int)raw->height};
    const int centre[2] = {(int)raw->width / 2, (int)raw->height / 2};
    const int code = (int)pattern;
    int good = 0;

    if (!ok(QXISPCreate(&isp), "QXISPCreate")) return 0;
    /* The calibration refers to the image itself (one input column per
     * sensor column), its lens centre to the middle of the image. */
    if (!ok(QXISPSetFeature(isp, QX_ISP_FEATURE_IMAGE_SIZE, size, (int)sizeof size), "QXISPSetFeature(image size)"))
        goto done;
    if (!ok(QXISPSetFeature(isp, QX_ISP_FEATURE_SHADING_CENTER, centre, (int)sizeof centre),
            "QXISPSetFeature(shading centre)"))
        goto done;
    if (!ok(QXISPSetFeature(isp, QX_ISP_FEATURE_BAYER_PATTERN, &code, (int)sizeof code), "QXISPSetFeature(pattern)"))
        goto done;
    memset(&in, 0, sizeof in);
    in.componentID = QX_COMPONENT_COLOR;
    in.buffer = raw->data;
    in.size = (int32_t)(raw->width * raw->height);
    in.width = (int32_t)raw->width;
    in.height = (int32_t)raw->height;
    in.pixelFormat = raw->format;
    memset(&out, 0, sizeof out);
    out.buffer = bgr;
    out.size = (int32_t)(raw->width * raw->height * CHANNELS);
    good = ok(QXISPProcessImage(isp, &in, &out), "QXISPProcessImage");
done:
    QXISPRelease(&isp);
    return good;
}

int main(int argc, char** argv) {
    const char *rawPath = NULL, *ip = NULL, *outPath = NULL;
    long width = 0, height = 0, pattern = PATTERN_FROM_FORMAT;
    struct RawImage raw;
    unsigned char* bgr = NULL;
    int i, failed = 1;

    for (i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : NULL;
        if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            usage(stdout);
            return 0;
        }
        if (v == NULL) {
            fprintf(stderr, "qx-isp: %s needs a value\n", a);
            usage(stderr);
            return 2;
        }
        if (strcmp(a, "--raw") == 0) {
            rawPath = v;
        } else if (strcmp(a, "--ip") == 0) {
            ip = v;
        } else if (strcmp(a, "--out") == 0) {
            outPath = v;
        } else if (strcmp(a, "--size") == 0) {
            if (!parseSize(v, &width, &height)) goto badValue;
        } else if (strcmp(a, "--pattern") == 0) {
            if (!parseLong(v, 0, PATTERN_FROM_FORMAT, &pattern) || (pattern > 3 && pattern != PATTERN_FROM_FORMAT))
                goto badValue;
        } else {
            fprintf(stderr, "qx-isp: unknown option %s\n", a);
            usage(stderr);
            return 2;
        }
        ++i;
        continue;
    badValue:
        fprintf(stderr, "qx-isp: bad value for %s: %s\n", a, v);
        return 2;
    }
    if ((rawPath == NULL) == (ip == NULL) || outPath == NULL || (rawPath != NULL && width == 0)) {
        fprintf(stderr, "qx-isp: give --out and either --raw with --size or --ip\n");
        usage(stderr);
        return 2;
    }
    if (ip != NULL && width != 0) {
        fprintf(stderr, "qx-isp: --size goes with --raw; a camera reports its own size\n");
        return 2;
    }

    memset(&raw, 0, sizeof raw);
    if (rawPath != NULL) {
        raw.width = width;
        raw.height = height;
        raw.format = formatOfPattern(pattern);
        raw.data = readRaw(rawPath, (size_t)width * (size_t)height);
        if (raw.data == NULL) goto done;
    } else {
        if (!captureRaw(ip, &raw)) goto done;
        printf("Took a %ldx%ld Bayer image (pixel format 0x%08x) from %s\n", raw.width, raw.height,
               (unsigned)raw.format, ip);
    }

    bgr = (unsigned char*)calloc((size_t)raw.width * (size_t)raw.height, CHANNELS);
    if (bgr == NULL) {
        fprintf(stderr, "qx-isp: out of memory\n");
        goto done;
    }
    if (!develop(&raw, pattern, bgr)) goto done;
    if (!writePpm(outPath, bgr, raw.width, raw.height)) goto done;
    printf("Wrote %s (%ldx%ld)\n", outPath, raw.width, raw.height);
    failed = 0;

done:
    free(bgr);
    free(raw.data);
    return failed;
}

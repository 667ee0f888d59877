/* qx-depth2ply: captures one depth image from a USB/TCP camera opened by IP
 * address, removes its lens distortion, turns every pixel with a depth into
 * a 3D point with the depth camera's calibration and depth scale unit, and
 * writes the points as an ASCII PLY file.
 *
 *   qx-depth2ply --ip ADDR --out FILE.ply [--timeout MS]
 *
 * --timeout is the wait for the frame (default 3000 ms). Points are in the
 * depth camera's frame, in the unit of its depth scale (millimetres for a
 * scale unit of 1). Uses only QXApi.h. Exits with status 1 after any failed
 * call or file error, printing what failed; 2 for a bad command line. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "QXApi.h"

#define BUFFER_COUNT 2
#define DEFAULT_TIMEOUT_MS 3000
#define LOG_LEVEL_ERRORS 5

/* Feature ids of the depth component. */
#define FEATURE_CALIBRATION 0x7007u /* QX_CAMERA_CALIB_INFO */
#define FEATURE_DEPTH_SCALE 0x210Au /* float: depth value times it gives z */
#define FEATURE_LENS_TYPE 0x3909u   /* enumeration: 0 standard, 1 fisheye */

#define LENS_STANDARD 0u

static int g_failed = 0;

/* Reports a failed call; true when the call succeeded. */
static int ok(QX_STATUS st, const char* call) {
    if (st == QX_SUCCESS) return 1;
    fprintf(stderr, "qx-depth2ply: %s failed: %s (%d)\n", call, QXErrorString(st), st);
    g_failed = 1;
    return 0;
}

#define CHECK(call)                        \
    do {                                   \
        if (!ok((call), #call)) goto done; \
    } while (0)

static void fail(const char* what) {
    fprintf(stderr, "qx-depth2ply: %s\n", what);
    g_failed = 1;
}

static void usage(FILE* out) { fprintf(out, "usage: qx-depth2ply --ip ADDR --out FILE.ply [--timeout MS]\n"); }

static int parseCount(const char* text, long lo, long hi, long* out) {
    char* end = NULL;
    long v;
    errno = 0;
    v = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return 0;
    *out = v;
    return 1;
}

/* The calibration, depth scale unit and lens type of the depth camera. A
 * camera without a lens-type feature has a standard lens. */
static int readDepthCamera(QX_DEV_HANDLE dev, QX_CAMERA_CALIB_INFO* calib, float* scale, uint32_t* lens) {
    bool hasLens = false;
    memset(calib, 0, sizeof *calib);
    if (!ok(QXGetStruct(dev, QX_COMPONENT_DEPTH, FEATURE_CALIBRATION, calib, (uint32_t)sizeof *calib),
            "QXGetStruct(depth calibration)")) {
        return 0;
    }
    if (!ok(QXGetFloat(dev, QX_COMPONENT_DEPTH, FEATURE_DEPTH_SCALE, scale), "QXGetFloat(depth scale)")) return 0;
    if (!isfinite(*scale) || *scale <= 0.0f) {
        fprintf(stderr, "qx-depth2ply: the depth scale unit %g is not usable\n", (double)*scale);
        g_failed = 1;
        return 0;
    }
    *lens = LENS_STANDARD;
    if (!ok(QXHasFeature(dev, QX_COMPONENT_DEPTH, FEATURE_LENS_TYPE, &hasLens), "QXHasFeature(lens type)")) return 0;
    if (hasLens && !ok(QXGetEnum(dev, QX_COMPONENT_DEPTH, FEATURE_LENS_TYPE, lens), "QXGetEnum(lens type)")) return 0;
    printf("Depth camera: calibrated for %dx%d, fx %g fy %g cx %g cy %g, depth scale %g, lens type %u\n",
           (int)calib->intrinsicWidth, (int)calib->intrinsicHeight, (double)calib->intrinsic.data[0],
           (double)calib->intrinsic.data[4], (double)calib->intrinsic.data[2], (double)calib->intrinsic.data[5],
           (double)*scale, (unsigned)*lens);
    return 1;
}

/* The frame's depth image when it holds a whole 16-bit one. */
static const QX_IMAGE_DATA* depthImageOf(const QX_FRAME_DATA* frame) {
    int i;
    for (i = 0; i < frame->validCount && i < QX_FRAME_MAX_IMAGES; ++i) {
        const QX_IMAGE_DATA* im = &frame->image[i];
        if (im->componentID != QX_COMPONENT_DEPTH) continue;
        if (im->status != QX_SUCCESS || im->buffer == NULL || im->pixelFormat != QX_PIXEL_FORMAT_DEPTH16 ||
            im->width <= 0 || im->height <= 0 || (long long)im->size < 2LL * im->width * im->height) {
            return NULL;
        }
        return im;
    }
    return NULL;
}

static int hasDepth(const QX_VECT_3F* p) { return !isnan(p->x) && !isnan(p->y) && !isnan(p->z); }

/* Writes the points with a depth; false after a file error (the file is
 * removed then). */
static int writePly(const char* path, const QX_VECT_3F* points, size_t count, size_t* written) {
    size_t i, n = 0;
    int good;
    FILE* f;
    for (i = 0; i < count; ++i) n += hasDepth(&points[i]) ? 1 : 0;
    f = fopen(path, "w");
    if (f == NULL) {
        fprintf(stderr, "qx-depth2ply: cannot create %s: %s\n", path, strerror(errno));
        return 0;
    }
    good = fprintf(f,
                   "ply\nformat ascii 1.0\nelement vertex %lu\nproperty float x\nproperty float y\n"
                   "property float z\nend_header\n",
                   (unsigned long)n) > 0;
    for (i = 0; good && i < count; ++i) {
        if (!hasDepth(&points[i])) continue;
        /* Nine significant digits give every float back exactly. */
        good = fprintf(f, "%.9g %.9g %.9g\n", (double)points[i].x, (double)points[i].y, (double)points[i].z) > 0;
    }
    if (fclose(f) != 0) good = 0;
    if (!good) {
        fprintf(stderr, "qx-depth2ply: cannot write %s: %s\n", path, strerror(errno));
        remove(path);
        return 0;
    }
    *written = n;
    return 1;
}

int main(int argc, char** argv) {
    const char* ip = NULL;
    const char* outPath = NULL;
    long timeoutMs = DEFAULT_TIMEOUT_MS;
    int i;
    QX_INTERFACE_HANDLE iface = NULL;
    QX_DEV_HANDLE dev = NULL;
    QX_COMPONENT_ID components = 0;
    QX_CAMERA_CALIB_INFO calib;
    float scale = 1.0f;
    uint32_t lens = LENS_STANDARD;
    uint32_t frameSize = 0;
    unsigned char* memory[BUFFER_COUNT] = {NULL, NULL};
    uint16_t* undistorted = NULL;
    QX_VECT_3F* points = NULL;
    int libStarted = 0, capturing = 0;

    for (i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : NULL;
        if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            usage(stdout);
            return 0;
        }
        if (v == NULL) {
            fprintf(stderr, "qx-depth2ply: %s needs a value\n", a);
            usage(stderr);
            return 2;
        }
        if (strcmp(a, "--ip") == 0) {
            ip = v;
        } else if (strcmp(a, "--out") == 0) {
            outPath = v;
        } else if (strcmp(a, "--timeout") == 0) {
            if (!parseCount(v, 0, 3600000, &timeoutMs)) {
                fprintf(stderr, "qx-depth2ply: bad value for %s: %s\n", a, v);
                return 2;
            }
        } else {
            fprintf(stderr, "qx-depth2ply: unknown option %s\n", a);
            usage(stderr);
            return 2;
        }
        ++i;
    }
    if (ip == NULL || outPath == NULL) {
        fprintf(stderr, "qx-depth2ply: --ip and --out are required\n");
        usage(stderr);
        return 2;
    }

    CHECK(QXInitLib());
    libStarted = 1;
    CHECK(QXSetLogLevel(LOG_LEVEL_ERRORS));
    CHECK(QXOpenInterface("usb-dpb", &iface));
    CHECK(QXOpenDeviceWithIP(iface, ip, &dev));
    CHECK(QXGetComponentIDs(dev, &components));
    if ((components & QX_COMPONENT_DEPTH) == 0) {
        fail("the camera has no depth component");
        goto done;
    }
    if (!readDepthCamera(dev, &calib, &scale, &lens)) goto done;

    CHECK(QXEnableComponents(dev, QX_COMPONENT_DEPTH));
    CHECK(QXGetFrameBufferSize(dev, &frameSize));
    for (i = 0; i < BUFFER_COUNT; ++i) {
        memory[i] = (unsigned char*)malloc(frameSize > 0 ? frameSize : 1);
        if (memory[i] == NULL) {
            fail("out of memory");
            goto done;
        }
        CHECK(QXEnqueueBuffer(dev, memory[i], frameSize));
    }
    CHECK(QXStartCapture(dev));
    capturing = 1;
    {
        QX_FRAME_DATA frame;
        const QX_IMAGE_DATA* depth;
        QX_IMAGE_DATA target;
        size_t pixels, written = 0;

        memset(&frame, 0, sizeof frame);
        CHECK(QXFetchFrame(dev, &frame, (int)timeoutMs));
        depth = depthImageOf(&frame);
        if (depth == NULL) {
            fail("the frame holds no whole 16-bit depth image");
            goto done;
        }
        pixels = (size_t)depth->width * (size_t)depth->height;
        undistorted = (uint16_t*)malloc(pixels * sizeof *undistorted);
        points = (QX_VECT_3F*)malloc(pixels * sizeof *points);
        if (undistorted == NULL || points == NULL) {
            fail("out of memory");
            goto done;
        }
        memset(&target, 0, sizeof target);
        target.componentID = depth->componentID;
        target.buffer = (uint8_t*)undistorted;
        target.size = (int32_t)(pixels * sizeof *undistorted);
        target.width = depth->width;
        target.height = depth->height;
        CHECK(QXUndistortImage(&calib, depth, NULL, &target, lens));
        CHECK(QXMapDepthImageToPoint3d(&calib, target.width, target.height, undistorted, points, scale));
        if (!writePly(outPath, points, pixels, &written)) {
            g_failed = 1;
            goto done;
        }
        printf("Wrote %lu points of a %dx%d depth image (frame %d) to %s\n", (unsigned long)written, (int)depth->width,
               (int)depth->height, (int)depth->imageIndex, outPath);
    }

    capturing = 0;
    CHECK(QXStopCapture(dev));
    CHECK(QXClearBufferQueue(dev));
    {
        QX_DEV_HANDLE closing = dev;
        dev = NULL;
        CHECK(QXCloseDevice(closing, false));
    }
    libStarted = 0;
    CHECK(QXDeinitLib());

done:
    /* After a failure: give everything back, quietly. */
    if (capturing) QXStopCapture(dev);
    if (dev != NULL) {
        QXClearBufferQueue(dev);
        QXCloseDevice(dev, false);
    }
    if (libStarted) QXDeinitLib();
    for (i = 0; i < BUFFER_COUNT; ++i) free(memory[i]);
    free(undistorted);
    free(points);
    return g_failed ? 1 : 0;
}

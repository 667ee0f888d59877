/* A strict C99 program against the shared library: the public header must
 * compile as C99, its records must have the layout the library was built
 * with, and the basic calls must work from C. Returns the number of failed
 * checks. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "QXApi.h"

static int failures = 0;

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

#define CHECK_TEXT(code, text) CHECK(strcmp(QXErrorString(code), (text)) == 0)

static const char* const kUnknown = "QXErrorString called with invalid error id.";

static void checkLayout(void) {
    CHECK(sizeof(bool) == 1);
    CHECK(sizeof(QX_DEVICE_NET_INFO) == 256);
    CHECK(sizeof(QX_DEVICE_USB_INFO) == 256);
    CHECK(sizeof(QX_INTERFACE_INFO) == 324);
    CHECK(offsetof(QX_INTERFACE_INFO, netInfo) == 68);
    CHECK(sizeof(QX_VERSION_INFO) == 16);
    CHECK(sizeof(QX_DEVICE_BASE_INFO) == 1508);
    CHECK(offsetof(QX_DEVICE_BASE_INFO, netInfo) == 484);
    CHECK(offsetof(QX_DEVICE_BASE_INFO, usbInfo) == 484);
    CHECK(offsetof(QX_DEVICE_BASE_INFO, buildHash) == 740);
    CHECK(offsetof(QX_DEVICE_BASE_INFO, reserved) == 1252);
    CHECK(sizeof(QX_FEATURE_INFO) == 304);
    CHECK(offsetof(QX_FEATURE_INFO, componentID) == 4);
    CHECK(offsetof(QX_FEATURE_INFO, bindFeatureID) == 48);
    CHECK(sizeof(QX_ENUM_ENTRY) == 80);
    CHECK(sizeof(QX_INT_RANGE) == 16);
    CHECK(sizeof(QX_FLOAT_RANGE) == 16);
    CHECK(sizeof(QX_BYTEARRAY_ATTR) == 12);
    CHECK(sizeof(QX_EVENT_INFO) == 136);
    CHECK(sizeof(QX_IMU_DATA) == 40);
    CHECK(sizeof(QX_IMAGE_DATA) == 80);
    CHECK(offsetof(QX_IMAGE_DATA, buffer) == 24);
    CHECK(offsetof(QX_IMAGE_DATA, pixelFormat) == 40);
    CHECK(sizeof(QX_FRAME_DATA) == 840);
    CHECK(offsetof(QX_FRAME_DATA, image) == 40);
    CHECK(sizeof(QX_CAMERA_CALIB_INFO) == 156);
    CHECK(offsetof(QX_CAMERA_CALIB_INFO, distortion) == 108);
    CHECK(sizeof(QX_VECT_3F) == 12);
}

int main(void) {
    QX_VERSION_INFO ver = {0, 0, 0, 0};
    QX_DEV_HANDLE dev = NULL;
    QXInternalFunc* table = NULL;
    uint32_t n = 0;
    unsigned char buffer[4];

    checkLayout();

    /* Before the start. */
    CHECK_TEXT(QX_ERR_NOT_INITIALIZED, kUnknown);
    CHECK(QXLibVersion(NULL) == QX_ERR_NULL_POINTER);
    CHECK(QXLibVersion(&ver) == QX_SUCCESS);
    CHECK(ver.major == 3 && ver.minor == 6 && ver.patch == 76);
    CHECK(ver.build == 0xF7EFC9C5u);
    CHECK(QXGetInterfaceNumber(&n) == QX_ERR_NOT_INITIALIZED);
    CHECK(CreateQXInternalFunc(&table) == QX_SUCCESS && table != NULL);
    CHECK(ReleaseQXInternalFunc(&table) == QX_ERR_NOT_INITIALIZED);

    /* Started. */
    CHECK(QXInitLib() == QX_SUCCESS);
    CHECK(QXSetLogLevel(7) == QX_SUCCESS);
    CHECK(_QXInitLib() == QX_ERR_ERROR);
    CHECK(QXGetInterfaceNumber(NULL) == QX_ERR_NULL_POINTER);
    CHECK(QXEnqueueBuffer(NULL, NULL, 0) == QX_ERR_NULL_POINTER);
    CHECK(QXEnqueueBuffer(NULL, buffer, 0) == QX_ERR_WRONG_SIZE);
    CHECK(QXOpenDeviceWithIP(NULL, "::1", &dev) == QX_ERR_INVALID_PARAMETER);
    CHECK(dev == NULL);
    CHECK_TEXT(QX_SUCCESS, "no error");
    CHECK_TEXT(QX_ERR_NOT_INITIALIZED, "not initialized");
    CHECK_TEXT(QX_ERR_NULL_POINTER, "null pointer");
    CHECK_TEXT(QX_ERR_EINVAL, "invalid parameter");
    CHECK_TEXT(QX_ERR_INVALID_PARAMETER, "invalid parameter");
    CHECK_TEXT(QX_ERR_INVALID_INTERFACE, kUnknown);
    CHECK(ReleaseQXInternalFunc(&table) == QX_SUCCESS && table == NULL);

    /* Stopped again: the texts stay. */
    CHECK(QXDeinitLib() == QX_SUCCESS);
    CHECK(QXDeinitLib() == QX_SUCCESS);
    CHECK_TEXT(QX_ERR_NOT_INITIALIZED, "not initialized");
    CHECK(QXGetInterfaceNumber(&n) == QX_ERR_NOT_INITIALIZED);

    if (failures != 0) fprintf(stderr, "%d check(s) failed\n", failures);
    return failures;
}

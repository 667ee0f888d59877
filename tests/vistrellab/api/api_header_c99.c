/* A strict C99 program against the shared library: the public header must
 * compile as C99, its records must have the layout the library was built
 * with, and the basic calls must work from C. Returns the number of failed
 * checks. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "QXApi.h"

/* Walks the C API through its stopped, started and stopped-again states and counts the checks that
   do not hold, without ending at the first. main runs the layout and image checks first, since
   they need no start, and then the calls that depend on the state. That order matters: the error
   texts are unknown until the first start and stay known after the stop, so an earlier start would
   break the first text check. This counter is the only state the functions share. */
static int failures = 0;

/* The do-while wrapper makes the macro a single statement that takes a semicolon, also in an if
   without braces. The condition is evaluated once, so calls with side effects can stand inside it,
   and #cond prints its source text on failure. */
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

#define CHECK_TEXT(code, text) CHECK(strcmp(QXErrorString(code), (text)) == 0)

/* The answer for each code before the first start, and after it still the answer for a code that
   has no text, such as QX_ERR_INVALID_INTERFACE. */
static const char* const kUnknown = "QXErrorString called with invalid error id.";

/* Compares sizes and offsets as the C compiler sees them with fixed numbers. A field added, moved
   or padded differently would make a C caller and the library read different bytes, so a change in
   the header has to be matched here. */
static void checkLayout(void) {
    CHECK(sizeof(bool) == 1);
    CHECK(sizeof(QX_DEVICE_NET_INFO) == 256);
    CHECK(sizeof(QX_DEVICE_USB_INFO) == 256);
    CHECK(sizeof(QX_INTERFACE_INFO) == 324);
    /* netInfo is the tail of the record: 68 + 256 = 324, its full size. */
    CHECK(offsetof(QX_INTERFACE_INFO, netInfo) == 68);
    CHECK(sizeof(QX_VERSION_INFO) == 16);
    CHECK(sizeof(QX_DEVICE_BASE_INFO) == 1508);
    CHECK(offsetof(QX_DEVICE_BASE_INFO, netInfo) == 484);
    /* The same offset as netInfo: the two 256-byte records share their storage, and buildHash
       follows at 484 + 256 = 740. */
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
    /* From here to the end are 840 - 40 = 800 bytes, as much as ten QX_IMAGE_DATA records of 80
       bytes. */
    CHECK(offsetof(QX_FRAME_DATA, image) == 40);
    CHECK(sizeof(QX_CAMERA_CALIB_INFO) == 156);
    CHECK(offsetof(QX_CAMERA_CALIB_INFO, distortion) == 108);
    CHECK(sizeof(QX_VECT_3F) == 12);
    CHECK(sizeof(QX_DEPTH_PIXEL) == 8);
    CHECK(offsetof(QX_DEPTH_PIXEL, depth) == 4);
    CHECK(sizeof(QX_DEPTH_SPECKLE_PARAMS) == 8);
    CHECK(sizeof(QX_DEPTH_ENHENCE_PARAMS) == 16);
    CHECK(offsetof(QX_DEPTH_ENHENCE_PARAMS, outlier_ratio) == 12);
    CHECK(sizeof(QX_ISP_HANDLE) == sizeof(void*));
    CHECK(sizeof(QX_ISP_FEATURE_ID) == 4);
    CHECK(offsetof(QX_ISP_FEATURE_INFO, name) == 8);
    /* Written with sizeof because the offset depends on the pointer size: 24 with 8-byte pointers,
       16 with 4-byte ones. */
    CHECK(offsetof(QX_ISP_FEATURE_INFO, access) == 8 + 2 * sizeof(const char*));
}

/* The image and colour ISP calls work without a started library. */
static void checkImageCalls(void) {
    QX_CAMERA_EXTRINSIC identity, inverse;
    QX_CAMERA_CALIB_INFO calib;
    QX_IMAGE_DATA image;
    QX_DEPTH_SPECKLE_PARAMS speckle = {10, 5};
    QX_DEPTH_ENHENCE_PARAMS enhance = {0.0f, 0.0f, 0, 0.0f};
    QX_VECT_3F point = {1.0f, 2.0f, 3.0f};
    QX_VECT_3F cloud[4];
    QX_DEPTH_PIXEL pixel = {0, 0, 0, 0};
    uint16_t depth[4] = {1000, 0, 0, 0};
    QX_ISP_HANDLE isp = NULL;
    QX_ISP_FEATURE_INFO infos[2];
    int count = 0;
    int blackLevel = 0;
    int i;

    memset(&identity, 0, sizeof identity);
    /* Steps along the diagonal of the 4x4 matrix: indexes 0, 5, 10 and 15. */
    for (i = 0; i < 4; ++i) identity.data[i * 5] = 1.0f;
    CHECK(QXInvertExtrinsic(&identity, &inverse) == QX_SUCCESS);
    CHECK(inverse.data[0] == 1.0f && inverse.data[1] == 0.0f && inverse.data[15] == 1.0f);
    /* Input and output are the same point, so the call must also work in place. */
    CHECK(QXMapPoint3dToPoint3d(&identity, &point, 1, &point) == QX_SUCCESS);
    CHECK(point.x == 1.0f && point.y == 2.0f && point.z == 3.0f);

    memset(&calib, 0, sizeof calib);
    calib.intrinsicWidth = 2;
    calib.intrinsicHeight = 2;
    /* Entries 0 and 4 are the focal lengths of a 3x3 matrix stored by rows; the centre and the
       distortion stay 0. In the usual pinhole model the point (1, 2, 3) falls at x = 1/3, y = 2/3,
       inside the 2x2 image, with depth 3. */
    calib.intrinsic.data[0] = 1.0f;
    calib.intrinsic.data[4] = 1.0f;
    CHECK(QXMapPoint3dToDepth(&calib, &point, 1, 2, 2, &pixel, 1.0f) == QX_SUCCESS);
    CHECK(pixel.depth == 3);
    CHECK(QXMapDepthToPoint3d(&calib, 2, 2, &pixel, 1, &point, 1.0f) == QX_SUCCESS);
    CHECK(point.z == 3.0f);
    CHECK(QXMapDepthImageToPoint3d(&calib, 2, 2, depth, cloud, 1.0f) == QX_SUCCESS);
    /* NaN is the only float value that differs from itself, so the second comparison is true for
       NaN alone. */
    CHECK(cloud[0].z == 1000.0f && cloud[1].z != cloud[1].z); /* depth 0: NaN */
    /* Only one point is passed, so the NaN points behind it in the cloud are not projected. */
    CHECK(QXMapPoint3dToDepthImage(&calib, cloud, 1, 2, 2, depth, 1.0f) == QX_SUCCESS);
    /* In a 2x2 image all four pixels belong to the border, so there is no inner pixel to fill. */
    CHECK(QXDepthImageFillEmptyRegion(depth, 2, 2) == QX_SUCCESS);
    CHECK(depth[0] == 0); /* the border is cleared */

    CHECK(QXImageProcesAcceEnable(true) == QX_ERR_NOT_PERMITTED);
    CHECK(QXUndistortImage(&calib, NULL, NULL, &image, 0) == QX_ERR_NULL_POINTER);
    CHECK(QXDepthSpeckleFilter(NULL, &speckle) == QX_ERR_NULL_POINTER);
    memset(&image, 0, sizeof image);
    image.buffer = (uint8_t*)depth;
    image.width = 2;
    image.height = 2;
    /* sizeof gives the whole array, 4 pixels of 2 bytes = 8, which matches 2 x 2 pixels in the
       16-bit depth format. */
    image.size = (int32_t)sizeof depth;
    image.pixelFormat = QX_PIXEL_FORMAT_DEPTH16;
    CHECK(QXDepthSpeckleFilter(&image, &speckle) == QX_SUCCESS);
    /* This call and the next differ only in the second argument: 0 is refused and 1 accepted. Both
       leave the third argument null and use one image as input and output. */
    CHECK(QXDepthEnhenceFilter(&image, 0, NULL, &image, &enhance) == QX_ERR_INVALID_PARAMETER);
    CHECK(QXDepthEnhenceFilter(&image, 1, NULL, &image, &enhance) == QX_SUCCESS);

    /* The ISP calls answer a null argument with QX_ERR_INVALID_PARAMETER, unlike the image calls
       above, which answer QX_ERR_NULL_POINTER. */
    CHECK(QXISPCreate(NULL) == QX_ERR_INVALID_PARAMETER);
    CHECK(QXISPCreate(&isp) == QX_SUCCESS && isp != NULL);
    CHECK(QXISPHasFeature(isp, QX_ISP_FEATURE_GAMMA) == 1);
    CHECK(QXISPGetFeatureInfoListSize(isp, &count) == QX_SUCCESS && count == 27);
    /* Asks for 2 of the 27 entries, as many as infos can hold; the capacity passed must not exceed
       that array. */
    CHECK(QXISPGetFeatureInfoList(isp, infos, 2) == QX_SUCCESS);
    CHECK(infos[1].id == QX_ISP_FEATURE_CAM_DEV_HANDLE && strcmp(infos[1].type, "QX_DEV_HANDLE") == 0);
    CHECK(QXISPGetFeature(isp, QX_ISP_FEATURE_BLACK_LEVEL, &blackLevel, (int)sizeof blackLevel) == QX_SUCCESS);
    /* Nothing was set on this new ISP, so 11 is the value it starts with. */
    CHECK(blackLevel == 11);
    CHECK(QXISPGetFeatureSize(isp, QX_ISP_FEATURE_CCM, &count) == QX_SUCCESS && count == 108);
    CHECK(QXISPSetFeature(NULL, QX_ISP_FEATURE_GAMMA, &blackLevel, 4) == QX_ERR_INVALID_PARAMETER);
    CHECK(QXISPProcessImage(isp, NULL, &image) == QX_ERR_INVALID_PARAMETER);
    CHECK(QXISPUpdateDevice(isp) == QX_ERR_ERROR); /* no camera named */
    CHECK(QXISPLoadConfig(isp, "QISP", 4) == QX_ERR_INVALID_PARAMETER);
    CHECK(QXISPRelease(&isp) == QX_SUCCESS && isp == NULL);
    /* The first release has set isp to null, and releasing a null handle again counts as success. */
    CHECK(QXISPRelease(&isp) == QX_SUCCESS);
}

int main(void) {
    QX_VERSION_INFO ver = {0, 0, 0, 0};
    QX_DEV_HANDLE dev = NULL;
    QXInternalFunc* table = NULL;
    uint32_t n = 0;
    unsigned char buffer[4];

    checkLayout();
    checkImageCalls();

    /* Before the start. */
    CHECK_TEXT(QX_ERR_NOT_INITIALIZED, kUnknown);
    CHECK(QXLibVersion(NULL) == QX_ERR_NULL_POINTER);
    CHECK(QXLibVersion(&ver) == QX_SUCCESS);
    /* Pins the version and build the library reports, so these two lines change whenever the
       library's version does. */
    CHECK(ver.major == 3 && ver.minor == 6 && ver.patch == 76);
    CHECK(ver.build == 0xF7EFC9C5u);
    CHECK(QXGetInterfaceNumber(&n) == QX_ERR_NOT_INITIALIZED);
    CHECK(CreateQXInternalFunc(&table) == QX_SUCCESS && table != NULL);
    /* Creating the table works without a start but releasing it does not. The refused release
       leaves the table in place, and it is given back once the library runs. */
    CHECK(ReleaseQXInternalFunc(&table) == QX_ERR_NOT_INITIALIZED);

    /* Started. */
    CHECK(QXInitLib() == QX_SUCCESS);
    CHECK(QXSetLogLevel(7) == QX_SUCCESS);
    /* A second start is refused, yet the library stays started, as the calls after it show. */
    CHECK(_QXInitLib() == QX_ERR_ERROR);
    CHECK(QXGetInterfaceNumber(NULL) == QX_ERR_NULL_POINTER);
    CHECK(QXEnqueueBuffer(NULL, NULL, 0) == QX_ERR_NULL_POINTER);
    /* With a real buffer the size check answers. The line above also has size 0, but there the
       null buffer is found first. */
    CHECK(QXEnqueueBuffer(NULL, buffer, 0) == QX_ERR_WRONG_SIZE);
    CHECK(QXOpenDeviceWithIP(NULL, "::1", &dev) == QX_ERR_INVALID_PARAMETER);
    CHECK(dev == NULL);
    CHECK_TEXT(QX_SUCCESS, "no error");
    CHECK_TEXT(QX_ERR_NOT_INITIALIZED, "not initialized");
    CHECK_TEXT(QX_ERR_NULL_POINTER, "null pointer");
    CHECK_TEXT(QX_ERR_EINVAL, "invalid parameter");
    /* Two different codes share one text, so a text cannot be turned back into its code. */
    CHECK_TEXT(QX_ERR_INVALID_PARAMETER, "invalid parameter");
    CHECK_TEXT(QX_ERR_INVALID_INTERFACE, kUnknown);
    CHECK(ReleaseQXInternalFunc(&table) == QX_SUCCESS && table == NULL);

    /* Stopped again: the texts stay. */
    CHECK(QXDeinitLib() == QX_SUCCESS);
    /* Stopping a stopped library is no error, so cleanup code may call it without knowing the
       state. */
    CHECK(QXDeinitLib() == QX_SUCCESS);
    CHECK_TEXT(QX_ERR_NOT_INITIALIZED, "not initialized");
    CHECK(QXGetInterfaceNumber(&n) == QX_ERR_NOT_INITIALIZED);

    if (failures != 0) fprintf(stderr, "%d check(s) failed\n", failures);
    return failures;
}

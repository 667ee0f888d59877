/*
 * QXApi.h - the public C interface of the vistrellab camera SDK.
 *
 * Every entry point returns a QX_STATUS (0 on success, a negative code from
 * QX_STATUS_LIST on failure) except QXErrorString, which returns the text of
 * a status code. The header is plain C99 and can be included from C++.
 *
 * Typical order of calls: QXInitLib, QXUpdateInterfaceList,
 * QXGetInterfaceNumber/QXGetInterfaceList, QXOpenInterface,
 * QXUpdateDeviceList, QXGetDeviceNumber/QXGetDeviceList, QXOpenDevice,
 * QXGetComponentIDs, QXEnableComponents, feature reads and writes,
 * QXGetFrameBufferSize, QXEnqueueBuffer for every lent buffer,
 * QXStartCapture, then QXFetchFrame / QXEnqueueBuffer in a loop,
 * QXStopCapture, QXClearBufferQueue, QXCloseDevice, QXCloseInterface,
 * QXDeinitLib.
 */
#ifndef QXAPI_H
#define QXAPI_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

/* Visibility of the exported entry points. */
#if defined(_WIN32)
#if defined(VISTRELLAB_BUILDING)
#define QX_API __declspec(dllexport)
#else
#define QX_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) && __GNUC__ >= 4
#define QX_API __attribute__((visibility("default")))
#else
#define QX_API
#endif

/* The network and USB blocks of a device record share one place. C99 has no
 * anonymous unions; GCC and Clang accept one as an extension when it is
 * marked as such, C11 and C++ have them natively. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L)
#define QX_ANONYMOUS_UNION union
#elif defined(__GNUC__)
#define QX_ANONYMOUS_UNION __extension__ union
#else
#define QX_ANONYMOUS_UNION union
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Status codes                                                              */
/* ------------------------------------------------------------------------ */

/* Result of every entry point: 0 success, negative failure. */
typedef int QX_STATUS;

typedef enum QX_STATUS_LIST {
    QX_SUCCESS = 0,
    QX_ERR_ERROR = -1001,              /* "some error" */
    QX_ERR_NOT_INITIALIZED = -1002,    /* "not initialized" */
    QX_ERR_NOT_IMPLEMENTED = -1003,    /* "not implemented" */
    QX_ERR_NOT_PERMITTED = -1004,      /* "not permitted" */
    QX_ERR_DEVICE = -1005,             /* "device error" */
    QX_ERR_INVALID_PARAMETER = -1006,  /* "invalid parameter" */
    QX_ERR_INVALID_HANDLE = -1007,     /* "invalid device handle" */
    QX_ERR_INVALID_COMPONENT = -1008,  /* "invalid component" */
    QX_ERR_INVALID_FEATURE = -1009,    /* "invalid feature" */
    QX_ERR_WRONG_TYPE = -1010,         /* "wrong type" */
    QX_ERR_WRONG_SIZE = -1011,         /* "wrong size" */
    QX_ERR_OUT_OF_MEMORY = -1012,      /* "out of memory" */
    QX_ERR_OUT_OF_RANGE = -1013,       /* "out of range" */
    QX_ERR_TIMEOUT = -1014,            /* "timeout" */
    QX_ERR_WRONG_MODE = -1015,         /* "wrong mode" */
    QX_ERR_BUSY = -1016,               /* "system busy" */
    QX_ERR_IDLE = -1017,               /* "system idle" */
    QX_ERR_NO_DATA = -1018,            /* "no data" */
    QX_ERR_NO_ENQUEUE_BUFFER = -1019,  /* "no enqueue buffer" */
    QX_ERR_NULL_POINTER = -1020,       /* "null pointer" */
    QX_ERR_READ_ONLY = -1021,          /* "read only feature" */
    QX_ERR_INVALID_DESCRIPTOR = -1022, /* "invalid descriptor" */
    QX_ERR_INVALID_INTERFACE = -1023,  /* interface id or handle not held; no text */
    QX_ERR_FIRMWARE_INIT = -1024,      /* "firmware init error" */
    QX_ERR_EPERM = -1,                 /* "operation not permitted" */
    QX_ERR_EIO = -5,                   /* "I/O err" */
    QX_ERR_ENOMEM = -12,               /* "not enough memory" */
    QX_ERR_EBUSY = -16,                /* "device is busy" */
    QX_ERR_EINVAL = -22                /* "invalid parameter" */
} QX_STATUS_LIST;

/* Event id handed to the event callback when the device went offline. */
#define QX_EVENT_DEVICE_OFFLINE (-2001)

/* ------------------------------------------------------------------------ */
/* Handles and scalar types                                                  */
/* ------------------------------------------------------------------------ */

/* Opaque handles, handed out by the SDK and checked on every call. They are
 * never freed by the application. */
typedef void* QX_INTERFACE_HANDLE;
typedef void* QX_DEV_HANDLE;

/* One component bit, or a mask of several (QX_COMPONENT_*). */
typedef uint32_t QX_COMPONENT_ID;

/* Kind of interface (QX_INTERFACE_TYPE_*). */
typedef int32_t QX_INTERFACE_TYPE;

/* The camera's open-failure bits, handed out by QXOpenDevice. */
typedef uint32_t QX_FW_ERRORCODE;

#define QX_INTERFACE_TYPE_OTHER_NET 0 /* network adapter, neither Ethernet nor Wi-Fi */
#define QX_INTERFACE_TYPE_USB 2       /* the USB/TCP interface */
#define QX_INTERFACE_TYPE_ETHERNET 4  /* network interface of an Ethernet adapter */
#define QX_INTERFACE_TYPE_WIFI 8      /* network interface of a Wi-Fi adapter */

/* Component ids. */
#define QX_COMPONENT_DEVICE 0x80000000u   /* the device itself */
#define QX_COMPONENT_DEPTH 0x00010000u    /* depth camera */
#define QX_COMPONENT_LEFT_IR 0x00040000u  /* left IR camera */
#define QX_COMPONENT_RIGHT_IR 0x00080000u /* right IR camera */
#define QX_COMPONENT_COLOR 0x00100000u    /* colour camera */
#define QX_COMPONENT_COLOR2 0x00200000u   /* second colour camera id of USB/TCP devices */
#define QX_COMPONENT_LASER 0x00400000u    /* laser */
#define QX_COMPONENT_IMU 0x00800000u      /* IMU */
#define QX_COMPONENT_AUX 0x01000000u      /* fifth image source of USB/TCP and network devices */
#define QX_COMPONENT_STORAGE 0x02000000u  /* device memory for parameter data */

/* Value type of a feature: bits 12 to 15 of its feature id. */
#define QX_FEATURE_TYPE_MASK 0xF000u
#define QX_FEATURE_TYPE_INT 0x1000u
#define QX_FEATURE_TYPE_FLOAT 0x2000u
#define QX_FEATURE_TYPE_ENUM 0x3000u
#define QX_FEATURE_TYPE_BOOL 0x4000u
#define QX_FEATURE_TYPE_STRING 0x5000u
#define QX_FEATURE_TYPE_BYTEARRAY 0x6000u
#define QX_FEATURE_TYPE_STRUCT 0x7000u

/* Pixel formats (the int32_t pixelFormat of QX_IMAGE_DATA). The top four
 * bits give the bits per pixel: 0x1 8, 0x2 16, 0x3 24, 0x4 32, 0x5 10,
 * 0x6 12, 0x8 48, 0xA 64, any other 8. */
#define QX_PIXEL_FORMAT_MONO ((int32_t)0x10000000u)      /* 8-bit mono */
#define QX_PIXEL_FORMAT_BAYER8GB ((int32_t)0x11000000u)  /* 8-bit Bayer, GBRG */
#define QX_PIXEL_FORMAT_BAYER8BG ((int32_t)0x12000000u)  /* 8-bit Bayer, BGGR */
#define QX_PIXEL_FORMAT_BAYER8GR ((int32_t)0x13000000u)  /* 8-bit Bayer, GRBG */
#define QX_PIXEL_FORMAT_BAYER8RG ((int32_t)0x14000000u)  /* 8-bit Bayer, RGGB */
#define QX_PIXEL_FORMAT_DEPTH16 ((int32_t)0x20000000u)   /* 16-bit depth */
#define QX_PIXEL_FORMAT_YVYU ((int32_t)0x21000000u)      /* YVYU 4:2:2 */
#define QX_PIXEL_FORMAT_YUYV ((int32_t)0x22000000u)      /* YUYV 4:2:2 */
#define QX_PIXEL_FORMAT_MONO16 ((int32_t)0x23000000u)    /* 16-bit mono (IR) */
#define QX_PIXEL_FORMAT_RGB ((int32_t)0x30000000u)       /* 24-bit RGB */
#define QX_PIXEL_FORMAT_BGR ((int32_t)0x31000000u)       /* 24-bit BGR */
#define QX_PIXEL_FORMAT_JPEG ((int32_t)0x32000000u)      /* JPEG-compressed */
#define QX_PIXEL_FORMAT_MJPG ((int32_t)0x33000000u)      /* MJPG-compressed */
#define QX_PIXEL_FORMAT_MONO10P ((int32_t)0x50000000u)   /* packed 10-bit mono */
#define QX_PIXEL_FORMAT_BAYER10GB ((int32_t)0x51000000u) /* packed 10-bit Bayer */
#define QX_PIXEL_FORMAT_BAYER10BG ((int32_t)0x52000000u)
#define QX_PIXEL_FORMAT_BAYER10GR ((int32_t)0x53000000u)
#define QX_PIXEL_FORMAT_BAYER10RG ((int32_t)0x54000000u)
#define QX_PIXEL_FORMAT_MONO12P ((int32_t)0x60000000u)   /* packed 12-bit mono */
#define QX_PIXEL_FORMAT_BAYER12GB ((int32_t)0x61000000u) /* packed 12-bit Bayer */
#define QX_PIXEL_FORMAT_BAYER12BG ((int32_t)0x62000000u)
#define QX_PIXEL_FORMAT_BAYER12GR ((int32_t)0x63000000u)
#define QX_PIXEL_FORMAT_BAYER12RG ((int32_t)0x64000000u)
#define QX_PIXEL_FORMAT_C3_16 ((int32_t)0x80000000u)         /* three 16-bit channels per pixel */
#define QX_PIXEL_FORMAT_C3_16B ((int32_t)0x81000000u)        /* three 16-bit channels per pixel */
#define QX_PIXEL_FORMAT_XYZ48 ((int32_t)0x82000000u)         /* three signed 16-bit values: X, Y, Z */
#define QX_PIXEL_FORMAT_TOF_IR_MONO16 ((int32_t)0xA4000000u) /* ToF phase frame, 64 bits per pixel */

/* ------------------------------------------------------------------------ */
/* Records                                                                   */
/* ------------------------------------------------------------------------ */
/* Text fields hold a zero-terminated text when the text is shorter than the
 * field; a text as long as the field fills it without a terminator (the
 * device id of QX_DEVICE_BASE_INFO is always terminated). */

typedef struct QX_DEVICE_NET_INFO {
    char mac[32];
    char ip[32];
    char netmask[32];
    char gateway[32];
    char broadcast[32];
    char reserved[96];
} QX_DEVICE_NET_INFO;

typedef struct QX_DEVICE_USB_INFO {
    int32_t bus;  /* USB bus number; 0 for a device reached over TCP */
    int32_t addr; /* USB device address; 0 for a device reached over TCP */
    char reserved[sizeof(QX_DEVICE_NET_INFO) - 2 * sizeof(int32_t)];
} QX_DEVICE_USB_INFO;

typedef struct QX_INTERFACE_INFO {
    char name[32]; /* display name */
    char id[32];   /* the key of QXHasInterface / QXOpenInterface */
    QX_INTERFACE_TYPE type;
    QX_DEVICE_NET_INFO netInfo; /* host adapter; all zero for the USB/TCP interface */
} QX_INTERFACE_INFO;

typedef struct QX_VERSION_INFO {
    int32_t major;
    int32_t minor;
    int32_t patch;
    uint32_t build; /* build number; written by QXLibVersion only */
} QX_VERSION_INFO;

typedef struct QX_DEVICE_BASE_INFO {
    QX_INTERFACE_INFO iface; /* the interface through which the device was found */
    char id[32];             /* serial number; the key of QXHasDevice / QXOpenDevice */
    char vendorName[32];
    char userDefinedName[32];
    char modelName[32];
    QX_VERSION_INFO hardwareVersion;
    QX_VERSION_INFO firmwareVersion;
    QX_ANONYMOUS_UNION {
        QX_DEVICE_NET_INFO netInfo; /* network devices */
        QX_DEVICE_USB_INFO usbInfo; /* USB/TCP devices */
    };
    char buildHash[256];     /* firmware build text */
    char configVersion[256]; /* configuration version text */
    char reserved[256];
} QX_DEVICE_BASE_INFO;

typedef struct QX_FEATURE_INFO {
    bool isValid;       /* available and implemented */
    uint8_t accessMode; /* 1 readable, 2 writable */
    bool writableAtRun; /* may be written while capturing */
    uint8_t reserved0;
    QX_COMPONENT_ID componentID;
    uint32_t featureID;
    char name[32];
    uint32_t bindComponentID; /* bound feature's component, else 0 */
    uint32_t bindFeatureID;   /* bound feature's id, else 0 */
    char reserved[252];
} QX_FEATURE_INFO;

typedef struct QX_ENUM_ENTRY {
    char description[64];
    int32_t value;
    char reserved[12];
} QX_ENUM_ENTRY;

typedef struct QX_INT_RANGE {
    int32_t min;
    int32_t max;
    int32_t inc; /* 0: any step */
    int32_t reserved;
} QX_INT_RANGE;

typedef struct QX_FLOAT_RANGE {
    float min;
    float max;
    float inc; /* 0: any step */
    float reserved;
} QX_FLOAT_RANGE;

typedef struct QX_BYTEARRAY_ATTR {
    int32_t size;      /* bytes of the array */
    int32_t unitSize;  /* bytes of one unit */
    int32_t validSize; /* units that carry data */
} QX_BYTEARRAY_ATTR;

/* Auto-exposure region of an image component (struct feature 0x7305). */
typedef struct QX_AEC_ROI_PARAM {
    uint32_t x;
    uint32_t y;
    uint32_t w;
    uint32_t h;
} QX_AEC_ROI_PARAM;

typedef struct QX_EVENT_INFO {
    int32_t eventId; /* QX_EVENT_DEVICE_OFFLINE */
    char reserved[132];
} QX_EVENT_INFO;

/* One IMU sample exactly as the device sends it. */
typedef struct QX_IMU_DATA {
    uint8_t data[40];
} QX_IMU_DATA;

typedef struct QX_IMAGE_DATA {
    uint64_t timestamp; /* device time stamp */
    int32_t imageIndex; /* frame number */
    int32_t status;     /* 0, or QX_ERR_NO_DATA */
    QX_COMPONENT_ID componentID;
    int32_t size;    /* bytes of pixel data */
    uint8_t* buffer; /* first pixel, inside the application's frame buffer */
    int32_t width;
    int32_t height;
    int32_t pixelFormat; /* QX_PIXEL_FORMAT_* */
    int32_t reserved[9];
} QX_IMAGE_DATA;

#define QX_FRAME_MAX_IMAGES 10

typedef struct QX_FRAME_DATA {
    void* userBuffer;   /* the application buffer that holds the frame */
    int32_t bufferSize; /* its size in bytes */
    int32_t validCount; /* valid entries of image */
    int32_t reserved[6];
    QX_IMAGE_DATA image[QX_FRAME_MAX_IMAGES];
} QX_FRAME_DATA;

typedef struct QX_CAMERA_INTRINSIC {
    float data[9]; /* 3x3 camera matrix, row by row */
} QX_CAMERA_INTRINSIC;

typedef struct QX_CAMERA_EXTRINSIC {
    float data[16]; /* 4x4 transform, row by row */
} QX_CAMERA_EXTRINSIC;

typedef struct QX_CAMERA_CALIB_INFO {
    int32_t intrinsicWidth;
    int32_t intrinsicHeight;
    QX_CAMERA_INTRINSIC intrinsic;
    QX_CAMERA_EXTRINSIC extrinsic;
    float distortion[12];
} QX_CAMERA_CALIB_INFO;

typedef struct QX_VECT_3F {
    float x;
    float y;
    float z;
} QX_VECT_3F;

/* One pixel of a depth image: column, row and depth value. */
typedef struct QX_DEPTH_PIXEL {
    int16_t x;
    int16_t y;
    uint16_t depth;
    uint16_t reserved; /* neither read nor written */
} QX_DEPTH_PIXEL;

typedef struct QX_DEPTH_SPECKLE_PARAMS {
    int32_t max_speckle_size; /* regions of at most this many pixels are removed */
    int32_t max_speckle_diff; /* largest difference of two neighbours of one region */
} QX_DEPTH_SPECKLE_PARAMS;

typedef struct QX_DEPTH_ENHENCE_PARAMS {
    float sigma_spatial;    /* smoothing extent in pixels; 0: no smoothing */
    float sigma_range;      /* smoothing extent in depth units; 0: no smoothing */
    int32_t outlier_window; /* side of the outlier window; 0: no outlier removal */
    float outlier_ratio;    /* share of the window that keeps a pixel; 0: no outlier removal */
} QX_DEPTH_ENHENCE_PARAMS;

/* Callbacks, called on SDK threads. */
typedef void (*QX_EVENT_CALLBACK)(QX_EVENT_INFO* info, void* userData);
typedef void (*QX_IMU_CALLBACK)(QX_IMU_DATA* data, void* userData);

/* ------------------------------------------------------------------------ */
/* Internal-function table                                                   */
/* ------------------------------------------------------------------------ */
#ifdef __cplusplus
} /* extern "C" */

/* Table of internal device operations; get one with CreateQXInternalFunc and
 * give it back with ReleaseQXInternalFunc. */
class QXInternalFunc {
public:
    virtual ~QXInternalFunc() {}
    /* Copies the descriptor text and zero-fills the rest of length bytes. */
    virtual QX_STATUS QXGetDeviceDescriptor(QX_DEV_HANDLE hDevice, char* buffer, int length) = 0;
    virtual QX_STATUS QXOverrideDeviceDescriptor(QX_DEV_HANDLE hDevice, const char* descriptor) = 0;
    virtual QX_STATUS QXReadRegister(QX_DEV_HANDLE hDevice, uint32_t address, void* buffer, int length) = 0;
    virtual QX_STATUS QXWriteRegister(QX_DEV_HANDLE hDevice, uint32_t address, const void* buffer, int length) = 0;
};

extern "C" {
#else
typedef struct QXInternalFunc QXInternalFunc;
#endif

/* ------------------------------------------------------------------------ */
/* Library start and stop                                                    */
/* ------------------------------------------------------------------------ */

/* Starts the library (use QXInitLib). A second start returns QX_ERR_ERROR. */
QX_API QX_STATUS _QXInitLib(void);
/* Stops the library; always 0. */
QX_API QX_STATUS QXDeinitLib(void);
/* Version of the library. */
QX_API QX_STATUS QXLibVersion(QX_VERSION_INFO* ver);
/* Text of a status code; constant, never freed by the caller. */
QX_API const char* QXErrorString(int code);

/* Public start call: the library must be major version 3 and at least minor
 * version 6, otherwise the process is ended. */
static inline QX_STATUS QXInitLib(void) {
    QX_VERSION_INFO ver = {0, 0, 0, 0};
    QXLibVersion(&ver);
    if (ver.major == 3 && ver.minor >= 6) {
        return _QXInitLib();
    }
    abort();
}

/* ------------------------------------------------------------------------ */
/* Log control                                                               */
/* ------------------------------------------------------------------------ */
/* Levels: 1 trace, 2 debug, 3 info, 4 warning, 5 error, 6 critical; 7 and 9
 * switch an output off, 8 means debug. */
QX_API QX_STATUS QXSetLogLevel(int lvl);
QX_API QX_STATUS QXSetLogPrefix(const char* prefix);
QX_API QX_STATUS QXAppendLogToFile(const char* filePath, int lvl);
QX_API QX_STATUS QXRemoveLogFile(const char* filePath);
/* protocol: "udp" or "tcp". */
QX_API QX_STATUS QXAppendLogToServer(const char* protocol, const char* ip, uint16_t port, int lvl);
QX_API QX_STATUS QXRemoveLogServer(const char* protocol, const char* ip, uint16_t port);

/* ------------------------------------------------------------------------ */
/* Interfaces and device lists                                               */
/* ------------------------------------------------------------------------ */
QX_API QX_STATUS QXUpdateInterfaceList(void);
QX_API QX_STATUS QXGetInterfaceNumber(uint32_t* pNumIfaces);
QX_API QX_STATUS QXGetInterfaceList(QX_INTERFACE_INFO* pIfaceInfos, uint32_t bufferCount, uint32_t* filledCount);
QX_API QX_STATUS QXHasInterface(const char* ifaceID, bool* value);
QX_API QX_STATUS QXOpenInterface(const char* ifaceID, QX_INTERFACE_HANDLE* outHandle);
QX_API QX_STATUS QXCloseInterface(QX_INTERFACE_HANDLE ifaceHandle);
QX_API QX_STATUS QXUpdateDeviceList(QX_INTERFACE_HANDLE ifaceHandle);
QX_API QX_STATUS QXUpdateAllDeviceList(void);
QX_API QX_STATUS QXGetDeviceNumber(QX_INTERFACE_HANDLE ifaceHandle, uint32_t* pDeviceNumber);
QX_API QX_STATUS QXGetDeviceList(QX_INTERFACE_HANDLE ifaceHandle, QX_DEVICE_BASE_INFO* pDeviceInfos,
                                 uint32_t bufferCount, uint32_t* pFilledDeviceCount);
QX_API QX_STATUS QXHasDevice(QX_INTERFACE_HANDLE ifaceHandle, const char* deviceID, bool* value);

/* ------------------------------------------------------------------------ */
/* Devices                                                                   */
/* ------------------------------------------------------------------------ */
/* outFwErrorcode may be null. */
QX_API QX_STATUS QXOpenDevice(QX_INTERFACE_HANDLE ifaceHandle, const char* deviceID, QX_DEV_HANDLE* outDeviceHandle,
                              QX_FW_ERRORCODE* outFwErrorcode);
/* IP: dotted IPv4 address text. */
QX_API QX_STATUS QXOpenDeviceWithIP(QX_INTERFACE_HANDLE ifaceHandle, const char* IP, QX_DEV_HANDLE* outDeviceHandle);
QX_API QX_STATUS QXGetDeviceInterface(QX_DEV_HANDLE hDevice, QX_INTERFACE_HANDLE* pIface);
QX_API QX_STATUS QXForceDeviceIP(QX_INTERFACE_HANDLE ifaceHandle, const char* MAC, const char* newIP,
                                 const char* newNetMask, const char* newGateway);
QX_API QX_STATUS QXCloseDevice(QX_DEV_HANDLE hDevice, bool reboot);
QX_API QX_STATUS QXStartCapture(QX_DEV_HANDLE hDevice);
QX_API QX_STATUS QXStopCapture(QX_DEV_HANDLE hDevice);
QX_API QX_STATUS QXSendSoftTrigger(QX_DEV_HANDLE hDevice);
QX_API QX_STATUS QXRegisterEventCallback(QX_DEV_HANDLE hDevice, QX_EVENT_CALLBACK callback, void* userdata);
QX_API QX_STATUS QXRegisterImuCallback(QX_DEV_HANDLE hDevice, QX_IMU_CALLBACK callback, void* userdata);
/* timeout in milliseconds. */
QX_API QX_STATUS QXFetchFrame(QX_DEV_HANDLE hDevice, QX_FRAME_DATA* pFrame, int timeout);
QX_API QX_STATUS QXGetFrameBufferSize(QX_DEV_HANDLE hDevice, uint32_t* outSize);
QX_API QX_STATUS QXEnqueueBuffer(QX_DEV_HANDLE hDevice, void* buffer, uint32_t bufferSize);
QX_API QX_STATUS QXClearBufferQueue(QX_DEV_HANDLE hDevice);
QX_API QX_STATUS QXGetDeviceInfo(QX_DEV_HANDLE hDevice, QX_DEVICE_BASE_INFO* info);
QX_API QX_STATUS QXGetComponentIDs(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID* outComponentIDs);
QX_API QX_STATUS QXEnableComponents(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentIDs);
QX_API QX_STATUS QXDisableComponents(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentIDs);
QX_API QX_STATUS QXGetEnabledComponents(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID* componentIDs);
QX_API QX_STATUS QXGetDeviceFeatureNumber(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t* size);
QX_API QX_STATUS QXGetDeviceFeatureInfo(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID,
                                        QX_FEATURE_INFO* featureInfo, uint32_t entryCount, uint32_t* filledEntryCount);
QX_API QX_STATUS QXGetDeviceXMLSize(QX_DEV_HANDLE hDevice, uint32_t* size);
QX_API QX_STATUS QXGetDeviceXML(QX_DEV_HANDLE hDevice, char* xml, uint32_t in_size, uint32_t* out_size);

/* ------------------------------------------------------------------------ */
/* Typed feature calls                                                       */
/* ------------------------------------------------------------------------ */
QX_API QX_STATUS QXHasFeature(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, bool* value);
QX_API QX_STATUS QXGetFeatureInfo(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                                  QX_FEATURE_INFO* pFeatureInfo);
QX_API QX_STATUS QXGetIntRange(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                               QX_INT_RANGE* pIntRange);
QX_API QX_STATUS QXGetInt(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, int32_t* pValue);
QX_API QX_STATUS QXSetInt(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, int32_t value);
QX_API QX_STATUS QXGetFloatRange(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                                 QX_FLOAT_RANGE* pFloatRange);
QX_API QX_STATUS QXGetFloat(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, float* pValue);
QX_API QX_STATUS QXSetFloat(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, float value);
QX_API QX_STATUS QXGetEnumEntryCount(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                                     uint32_t* pEntryCount);
QX_API QX_STATUS QXGetEnumEntryInfo(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                                    QX_ENUM_ENTRY* pEnumDescription, uint32_t entryCount, uint32_t* pFilledEntryCount);
QX_API QX_STATUS QXGetEnum(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, uint32_t* pValue);
QX_API QX_STATUS QXSetEnum(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, uint32_t value);
QX_API QX_STATUS QXGetBool(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, bool* pValue);
QX_API QX_STATUS QXSetBool(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, bool value);
QX_API QX_STATUS QXGetStringLength(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                                   uint32_t* pLength);
QX_API QX_STATUS QXGetString(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, char* pBuffer,
                             uint32_t bufferSize);
QX_API QX_STATUS QXSetString(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                             const char* pBuffer);
QX_API QX_STATUS QXGetStruct(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, void* pStruct,
                             uint32_t structSize);
QX_API QX_STATUS QXSetStruct(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                             const void* pStruct, uint32_t structSize);
QX_API QX_STATUS QXGetByteArraySize(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                                    uint32_t* pSize);
QX_API QX_STATUS QXGetByteArray(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID, void* pBuffer,
                                uint32_t bufferSize);
QX_API QX_STATUS QXSetByteArray(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                                const void* pBuffer, uint32_t bufferSize);
QX_API QX_STATUS QXGetByteArrayAttr(QX_DEV_HANDLE hDevice, QX_COMPONENT_ID componentID, uint32_t featureID,
                                    QX_BYTEARRAY_ATTR* pAttr);

/* ------------------------------------------------------------------------ */
/* Image processing                                                          */
/* ------------------------------------------------------------------------ */
/* These calls work without a started library and write no log. A calibration
 * is scaled to the image size it is used with (sx = width / intrinsicWidth,
 * sy = height / intrinsicHeight). Null pointers give QX_ERR_NULL_POINTER. */

/* General 4x4 inverse; QX_ERR_ERROR for a singular matrix (dst untouched).
 * src and dst may be the same record. */
QX_API QX_STATUS QXInvertExtrinsic(const QX_CAMERA_EXTRINSIC* src, QX_CAMERA_EXTRINSIC* dst);
/* Depth pixels to points; depth 0 gives a NaN point. */
QX_API QX_STATUS QXMapDepthToPoint3d(const QX_CAMERA_CALIB_INFO* calib, uint32_t width, uint32_t height,
                                     const QX_DEPTH_PIXEL* pixels, uint32_t count, QX_VECT_3F* points,
                                     float scale);
/* Points to depth pixels; a NaN point, or one that cannot be projected,
 * gives x = y = -1 and depth 0. */
QX_API QX_STATUS QXMapPoint3dToDepth(const QX_CAMERA_CALIB_INFO* calib, const QX_VECT_3F* points, uint32_t count,
                                     uint32_t width, uint32_t height, QX_DEPTH_PIXEL* pixels, float scale);
/* Every pixel of a depth image to a point (width x height points, row by
 * row). */
QX_API QX_STATUS QXMapDepthImageToPoint3d(const QX_CAMERA_CALIB_INFO* calib, int32_t width, int32_t height,
                                          const uint16_t* depth, QX_VECT_3F* points, float scale);
/* Projects points into a depth image the caller cleared (the nearest point
 * wins), then fills small holes as QXDepthImageFillEmptyRegion does. */
QX_API QX_STATUS QXMapPoint3dToDepthImage(const QX_CAMERA_CALIB_INFO* calib, const QX_VECT_3F* points,
                                          uint32_t count, uint32_t width, uint32_t height, uint16_t* depth,
                                          float scale);
/* Fills empty interior pixels from their neighbours; the border becomes 0. */
QX_API QX_STATUS QXDepthImageFillEmptyRegion(uint16_t* depth, int32_t width, int32_t height);
/* Applies a 4x4 transform to count points; in and out may be one array. */
QX_API QX_STATUS QXMapPoint3dToPoint3d(const QX_CAMERA_EXTRINSIC* extrinsic, const QX_VECT_3F* in, int32_t count,
                                       QX_VECT_3F* out);
/* Removes lens distortion from src into dst's buffer (dst's width and height;
 * dst gets src's pixel format). newIntrinsic may be null: the calibration's
 * intrinsic scaled to dst's width. lensType: 0 standard, 1 fisheye. */
QX_API QX_STATUS QXUndistortImage(const QX_CAMERA_CALIB_INFO* calib, const QX_IMAGE_DATA* src,
                                  const QX_CAMERA_INTRINSIC* newIntrinsic, QX_IMAGE_DATA* dst, uint32_t lensType);
/* Accelerated image processing is not offered: always QX_ERR_NOT_PERMITTED. */
QX_API QX_STATUS QXImageProcesAcceEnable(bool enable);
/* Removes small regions of a 16-bit depth image in place. */
QX_API QX_STATUS QXDepthSpeckleFilter(QX_IMAGE_DATA* image, const QX_DEPTH_SPECKLE_PARAMS* params);
/* Fuses 1 to 10 depth frames into output, removes lone outliers and smooths
 * edge-aware (guide may be null: output guides itself). */
QX_API QX_STATUS QXDepthEnhenceFilter(const QX_IMAGE_DATA* images, int count, const QX_IMAGE_DATA* guide,
                                      QX_IMAGE_DATA* output, const QX_DEPTH_ENHENCE_PARAMS* params);

/* ------------------------------------------------------------------------ */
/* Colour ISP                                                                */
/* ------------------------------------------------------------------------ */
/* A software image signal processor that turns raw 8-bit Bayer images into
 * BGR (QX_PIXEL_FORMAT_BGR). A handle is used by one thread at a time; the
 * calls work without a started library and write no SDK log. A null handle
 * gives QX_ERR_INVALID_PARAMETER. */
typedef void* QX_ISP_HANDLE;
typedef uint32_t QX_ISP_FEATURE_ID;

#define QX_ISP_FEATURE_CAM_MODEL ((QX_ISP_FEATURE_ID)0x000u)                     /* int[3] */
#define QX_ISP_FEATURE_CAM_DEV_HANDLE ((QX_ISP_FEATURE_ID)0x001u)                /* QX_DEV_HANDLE */
#define QX_ISP_FEATURE_CAM_DEV_COMPONENT ((QX_ISP_FEATURE_ID)0x002u)             /* QX_COMPONENT_ID */
#define QX_ISP_FEATURE_IMAGE_SIZE ((QX_ISP_FEATURE_ID)0x100u)                    /* int[2] */
#define QX_ISP_FEATURE_WHITEBALANCE_GAIN ((QX_ISP_FEATURE_ID)0x200u)             /* float[3] */
#define QX_ISP_FEATURE_ENABLE_AUTO_WHITEBALANCE ((QX_ISP_FEATURE_ID)0x300u)      /* int */
#define QX_ISP_FEATURE_SHADING ((QX_ISP_FEATURE_ID)0x400u)                       /* float[9] */
#define QX_ISP_FEATURE_SHADING_CENTER ((QX_ISP_FEATURE_ID)0x500u)                /* int[2] */
#define QX_ISP_FEATURE_BLACK_LEVEL ((QX_ISP_FEATURE_ID)0x600u)                   /* int */
#define QX_ISP_FEATURE_BLACK_LEVEL_COLUMN ((QX_ISP_FEATURE_ID)0x610u)            /* uint8_t * */
#define QX_ISP_FEATURE_BLACK_LEVEL_GAIN ((QX_ISP_FEATURE_ID)0x700u)              /* float */
#define QX_ISP_FEATURE_BLACK_LEVEL_GAIN_COLUMN ((QX_ISP_FEATURE_ID)0x710u)       /* uint8_t * */
#define QX_ISP_FEATURE_BAYER_PATTERN ((QX_ISP_FEATURE_ID)0x800u)                 /* int */
#define QX_ISP_FEATURE_DEMOSAIC_METHOD ((QX_ISP_FEATURE_ID)0x900u)               /* int */
#define QX_ISP_FEATURE_GAMMA ((QX_ISP_FEATURE_ID)0xA00u)                         /* float */
#define QX_ISP_FEATURE_DEFECT_PIXEL_LIST ((QX_ISP_FEATURE_ID)0xB00u)             /* uint8_t * */
#define QX_ISP_FEATURE_CCM ((QX_ISP_FEATURE_ID)0xC00u)                           /* float[27] */
#define QX_ISP_FEATURE_CCM_ENABLE ((QX_ISP_FEATURE_ID)0xC10u)                    /* int */
#define QX_ISP_FEATURE_BRIGHT ((QX_ISP_FEATURE_ID)0xD00u)                        /* int */
#define QX_ISP_FEATURE_CONTRAST ((QX_ISP_FEATURE_ID)0xE00u)                      /* int */
#define QX_ISP_FEATURE_AUTOBRIGHT ((QX_ISP_FEATURE_ID)0xF00u)                    /* int */
#define QX_ISP_FEATURE_INPUT_RESAMPLE_SCALE ((QX_ISP_FEATURE_ID)0x1000u)         /* int */
#define QX_ISP_FEATURE_ENABLE_AUTO_EXPOSURE_GAIN ((QX_ISP_FEATURE_ID)0x1100u)    /* int */
#define QX_ISP_FEATURE_AUTO_EXPOSURE_RANGE ((QX_ISP_FEATURE_ID)0x1200u)          /* int[2] */
#define QX_ISP_FEATURE_AUTO_GAIN_RANGE ((QX_ISP_FEATURE_ID)0x1300u)              /* int[2] */
#define QX_ISP_FEATURE_AUTO_EXPOSURE_UPDATE_INTERVAL ((QX_ISP_FEATURE_ID)0x1400u) /* int */
#define QX_ISP_FEATURE_DEBUG_LOG ((QX_ISP_FEATURE_ID)0xFF000000u)                /* int: log threshold */

typedef struct QX_ISP_FEATURE_INFO {
    QX_ISP_FEATURE_ID id;
    int32_t size;     /* value size in bytes; -1 for a byte blob of any size */
    const char* name; /* e.g. "QX_ISP_FEATURE_GAMMA" */
    const char* type; /* "int", "float", "int[2]", ..., "uint8_t *" */
    uint8_t access;   /* 1 readable, 2 writable */
} QX_ISP_FEATURE_INFO;

QX_API QX_STATUS QXISPCreate(QX_ISP_HANDLE* handle);
/* Destroys *handle (when not null) and sets it to null. */
QX_API QX_STATUS QXISPRelease(QX_ISP_HANDLE* handle);
/* 1 when the ISP has the feature, else 0. */
QX_API QX_STATUS QXISPHasFeature(QX_ISP_HANDLE handle, QX_ISP_FEATURE_ID id);
/* Copies up to count infos in ascending id order. */
QX_API QX_STATUS QXISPGetFeatureInfoList(QX_ISP_HANDLE handle, QX_ISP_FEATURE_INFO* infos, int count);
QX_API QX_STATUS QXISPGetFeatureInfoListSize(QX_ISP_HANDLE handle, int* count);
QX_API QX_STATUS QXISPSetFeature(QX_ISP_HANDLE handle, QX_ISP_FEATURE_ID id, const void* data, int size);
QX_API QX_STATUS QXISPGetFeature(QX_ISP_HANDLE handle, QX_ISP_FEATURE_ID id, void* data, int size);
QX_API QX_STATUS QXISPGetFeatureSize(QX_ISP_HANDLE handle, QX_ISP_FEATURE_ID id, int* size);
/* Turns one raw Bayer image into BGR in output's buffer (at most output's
 * size bytes); output's size and buffer fields are kept. */
QX_API QX_STATUS QXISPProcessImage(QX_ISP_HANDLE handle, const QX_IMAGE_DATA* input, QX_IMAGE_DATA* output);
/* Lets the ISP write its device settings (automatic exposure and gain) to
 * the camera named by QX_ISP_FEATURE_CAM_DEV_HANDLE. */
QX_API QX_STATUS QXISPUpdateDevice(QX_ISP_HANDLE handle);
/* Loads a calibration blob (as the camera stores it). */
QX_API QX_STATUS QXISPLoadConfig(QX_ISP_HANDLE handle, const void* data, int size);

/* ------------------------------------------------------------------------ */
/* Internal-function table                                                   */
/* ------------------------------------------------------------------------ */
/* Works without a started library; out null: QX_ERR_NULL_POINTER. */
QX_API QX_STATUS CreateQXInternalFunc(QXInternalFunc** out);
/* Needs a started library; destroys the table and sets *ptr to null. */
QX_API QX_STATUS ReleaseQXInternalFunc(QXInternalFunc** ptr);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* QXAPI_H */

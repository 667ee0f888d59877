// The colour ISP's C calls. They need no started library and write no trace
// line; their messages go to the handle's own logger. No exception reaches
// the caller (a failed allocation gives -1012).
#include <cstdint>
#include <cstring>
#include <memory>

#include "QXApi.h"
#include "color_isp/QxIspContext.h"
#include "imgproc/QxImageCall.h"

namespace {

using qxisp::SoftISPContext;

// The settings a new handle starts with, written through the feature map
// in this order so that the stages observing them are told.
constexpr int kCreateBlackLevel = 11;
constexpr int kCreateAutoWhiteBalance = 1;
constexpr float kCreateGamma = 1.0f;
constexpr int kCreateBright = 0;
constexpr int kCreateContrast = 0;
constexpr int kCreateAutoBright = 1;
constexpr float kCreateShading[9] = {0.30890417f, 10.633555f,  -6.433427f, 0.24413759f, 11.739894f,
                                     -8.1486225f, 0.12556624f, 11.883595f, -7.8651924f};
constexpr int kCreateShadingCentre[2] = {640, 480};
constexpr float kCreateWhiteBalanceGain[3] = {2.012314f, 1.0f, 1.4818665f};
// Both bounds are non-negative, which AutoExposureStage takes as leave to write the gain; its own
// unset range of {-1, -1} keeps gain writes off.
constexpr int kCreateGainRange[2] = {15, 255};

// data points at a constant above and size is its length in bytes, so one loop can pass settings
// of different types to SetFeature; kCreateShading, for example, is passed as nine floats.
struct CreateSetting {
    QX_ISP_FEATURE_ID id;
    const void* data;
    int size;
};

constexpr CreateSetting kCreateSettings[] = {
    {QX_ISP_FEATURE_BLACK_LEVEL, &kCreateBlackLevel, sizeof kCreateBlackLevel},
    {QX_ISP_FEATURE_ENABLE_AUTO_WHITEBALANCE, &kCreateAutoWhiteBalance, sizeof kCreateAutoWhiteBalance},
    {QX_ISP_FEATURE_GAMMA, &kCreateGamma, sizeof kCreateGamma},
    {QX_ISP_FEATURE_BRIGHT, &kCreateBright, sizeof kCreateBright},
    {QX_ISP_FEATURE_CONTRAST, &kCreateContrast, sizeof kCreateContrast},
    {QX_ISP_FEATURE_AUTOBRIGHT, &kCreateAutoBright, sizeof kCreateAutoBright},
    {QX_ISP_FEATURE_SHADING, kCreateShading, sizeof kCreateShading},
    {QX_ISP_FEATURE_SHADING_CENTER, kCreateShadingCentre, sizeof kCreateShadingCentre},
    {QX_ISP_FEATURE_WHITEBALANCE_GAIN, kCreateWhiteBalanceGain, sizeof kCreateWhiteBalanceGain},
    {QX_ISP_FEATURE_AUTO_GAIN_RANGE, kCreateGainRange, sizeof kCreateGainRange},
};

// The handle is a plain pointer to the context and the cast checks nothing, so only a live handle
// from QXISPCreate may come here.
SoftISPContext* contextOf(QX_ISP_HANDLE handle) { return static_cast<SoftISPContext*>(handle); }

const unsigned char* bytesOf(const void* data) { return static_cast<const unsigned char*>(data); }

bool oddOrEmpty(int32_t extent) { return extent <= 0 || extent % 2 != 0; }

}  // namespace

// The context belongs to a unique_ptr until the last step, so a failed pipeline setup or a refused
// setting destroys it. On success the caller owns it and gives it back through QXISPRelease.
QX_STATUS QXISPCreate(QX_ISP_HANDLE* handle) {
    return orvantis::imageCall([&]() -> QX_STATUS {
        if (handle == nullptr) return QX_ERR_INVALID_PARAMETER;
        auto context = std::make_unique<SoftISPContext>();
        if (context->InitPipeline() != 0) return QX_ERR_ERROR;
        for (const CreateSetting& s : kCreateSettings) {
            if (context->SetFeature(s.id, bytesOf(s.data), s.size) != 0) return QX_ERR_ERROR;
        }
        // Handed out only once it is complete: a failure above leaves the
        // caller's handle as it was.
        *handle = context.release();
        return QX_SUCCESS;
    });
}

// Takes the address of the handle so that it can be cleared: a second call with the same variable
// finds null and returns QX_SUCCESS. Other copies of the handle are not cleared and must not be
// used afterwards.
QX_STATUS QXISPRelease(QX_ISP_HANDLE* handle) {
    return orvantis::imageCall([&]() -> QX_STATUS {
        if (handle == nullptr) return QX_ERR_INVALID_PARAMETER;
        if (*handle != nullptr) {
            delete contextOf(*handle);
            *handle = nullptr;
        }
        return QX_SUCCESS;
    });
}

// Answers through the status itself, 1 for present and 0 for absent. A null handle gives an error
// code instead, so callers should compare with 1 rather than test for non-zero.
QX_STATUS QXISPHasFeature(QX_ISP_HANDLE handle, QX_ISP_FEATURE_ID id) {
    return orvantis::imageCall([&]() -> QX_STATUS {
        if (handle == nullptr) return QX_ERR_INVALID_PARAMETER;
        return contextOf(handle)->HasFeature(id) ? 1 : 0;
    });
}

QX_STATUS QXISPGetFeatureInfoList(QX_ISP_HANDLE handle, QX_ISP_FEATURE_INFO* infos, int count) {
    return orvantis::imageCall([&]() -> QX_STATUS {
        if (handle == nullptr) return QX_ERR_INVALID_PARAMETER;
        return contextOf(handle)->GetFeatureInfoList(infos, count);
    });
}

// The count obtained here tells the caller how many records to allocate for
// QXISPGetFeatureInfoList.
QX_STATUS QXISPGetFeatureInfoListSize(QX_ISP_HANDLE handle, int* count) {
    return orvantis::imageCall([&]() -> QX_STATUS {
        if (handle == nullptr) return QX_ERR_INVALID_PARAMETER;
        return contextOf(handle)->GetFeatureInfoListSize(count);
    });
}

// The form of data depends on the feature: the gain range, for example, is two ints with size as
// their length in bytes, as in kCreateSettings.
QX_STATUS QXISPSetFeature(QX_ISP_HANDLE handle, QX_ISP_FEATURE_ID id, const void* data, int size) {
    return orvantis::imageCall([&]() -> QX_STATUS {
        if (handle == nullptr) return QX_ERR_INVALID_PARAMETER;
        return contextOf(handle)->SetFeature(id, bytesOf(data), size);
    });
}

QX_STATUS QXISPGetFeature(QX_ISP_HANDLE handle, QX_ISP_FEATURE_ID id, void* data, int size) {
    return orvantis::imageCall([&]() -> QX_STATUS {
        if (handle == nullptr || data == nullptr) return QX_ERR_INVALID_PARAMETER;
        return contextOf(handle)->GetFeature(id, static_cast<unsigned char*>(data), size);
    });
}

// Lets a caller size the buffer for QXISPGetFeature, since the length differs from feature to
// feature.
QX_STATUS QXISPGetFeatureSize(QX_ISP_HANDLE handle, QX_ISP_FEATURE_ID id, int* size) {
    return orvantis::imageCall([&]() -> QX_STATUS {
        if (handle == nullptr || size == nullptr) return QX_ERR_INVALID_PARAMETER;
        return contextOf(handle)->GetFeatureSize(id, size);
    });
}

// The handle is checked first because the logger belongs to the context: a null handle is refused
// without a message, the later refusals are logged. Nothing reaches ProcessImage until both images
// have a buffer and a positive size.
QX_STATUS QXISPProcessImage(QX_ISP_HANDLE handle, const QX_IMAGE_DATA* input, QX_IMAGE_DATA* output) {
    return orvantis::imageCall([&]() -> QX_STATUS {
        if (handle == nullptr) return QX_ERR_INVALID_PARAMETER;
        SoftISPContext* context = contextOf(handle);
        qxisp::Logger* log = context->logger();
        if (input == nullptr || output == nullptr) {
            QXISP_ERROR(log, "invalid parameter");
            return QX_ERR_INVALID_PARAMETER;
        }
        if (input->buffer == nullptr || output->buffer == nullptr) {
            QXISP_ERROR(log, "invalid buffer");
            return QX_ERR_INVALID_PARAMETER;
        }
        if (input->size <= 0 || output->size <= 0) {
            QXISP_ERROR(log, "invalid buffer size");
            return QX_ERR_INVALID_PARAMETER;
        }
        if (oddOrEmpty(input->width) || oddOrEmpty(input->height)) QXISP_ERROR(log, "invalid image size");
        // The chain reads one byte per pixel of the raw image: a smaller
        // buffer is refused before any stage reads it.
        if (int64_t(input->size) < int64_t(input->width) * int64_t(input->height)) {
            // A 640 x 480 input needs at least 307200 bytes. The product is formed in 64 bits, so
            // large extents cannot wrap to a small number and pass.
            QXISP_ERROR(log, "invalid buffer size");
            return QX_ERR_INVALID_PARAMETER;
        }
        return context->ProcessImage(*input, *output);
    });
}

// Device work has its own call, apart from QXISPProcessImage. The auto exposure stage is split the
// same way: it measures in Process and leaves device writes to its DeviceUpdate.
QX_STATUS QXISPUpdateDevice(QX_ISP_HANDLE handle) {
    return orvantis::imageCall([&]() -> QX_STATUS {
        if (handle == nullptr) return QX_ERR_INVALID_PARAMETER;
        return contextOf(handle)->DeviceUpdate();
    });
}

QX_STATUS QXISPLoadConfig(QX_ISP_HANDLE handle, const void* data, int size) {
    return orvantis::imageCall([&]() -> QX_STATUS {
        if (handle == nullptr) return QX_ERR_INVALID_PARAMETER;
        return contextOf(handle)->LoadConfig(bytesOf(data), size);
    });
}

// The single object through which a USB/TCP camera talks to its device: it
// assembles the receive side (receive controller and its five packet
// processors), opens and closes the device, and offers every device
// parameter as a get or set operation on a caller's buffer of a fixed size.
//
// Parameter operations answer the caller's byte count on success, and the
// statuses of dpb_status.h otherwise: kBadArgument for a missing buffer or a
// wrong size, kNeedsReceiveThread when the operation needs the receive
// thread and it does not run, kExchangeFailed (-1014) for a failed exchange,
// also when the stream is gone (a receive failure never escapes).
#pragma once

#include <cstdint>

#include "QXApi.h"
#include "buffer/QxFrameBufferManager.h"
#include "dpb/cam_control_processor.h"
#include "dpb/device_param_processor.h"
#include "dpb/device_receive_controller.h"
#include "dpb/dpb_status.h"
#include "dpb/image_receiver_processor.h"
#include "dpb/imu_processor.h"
#include "dpb/mgmt_processor.h"
#include "dpb/transfer_stream.h"

namespace orvantis {

class DPBCamVideoSource {
public:
    static constexpr int kStreamTimeoutMs = 2000;
    // Longest wait for the receive thread to come up in OpenDevice.
    static constexpr int kReceiveStartWaitMs = 5000;
    static constexpr int kOpenTries = 8;

    explicit DPBCamVideoSource(QxFrameBufferManager& buffers);
    // Stops the receive thread before the processors go away.
    ~DPBCamVideoSource();
    DPBCamVideoSource(const DPBCamVideoSource&) = delete;
    DPBCamVideoSource& operator=(const DPBCamVideoSource&) = delete;

    // Binds the camera's byte stream (not owned) to the facade and its
    // receive controller.
    void SetStream(ITransferStream* stream);
    ITransferStream* GetStream() const { return m_stream; }

    // 0 on success; kOpenFailed: the stream did not open, the receive thread
    // did not start, or the device answered neither presence nor version in
    // 8 tries; kFirmwareInitError: the device reported a firmware
    // initialisation error.
    int OpenDevice();
    // Gives up a packet being read first, then stops the receive thread and
    // closes the stream.
    void CloseDevice();
    // The capture's end: gives up a packet being read first, then sends work
    // mode 0. When the stream was in the middle of a packet, the device's
    // answer would queue up behind the rest of it: the command is then sent
    // without waiting. kWorkModeSize (4) on success, else as SetWorkMode.
    int StopStreaming();
    int TriggerOnce();

    void SetEventCallback(QX_EVENT_CALLBACK callback, void* user);
    int SetImuCallback(QX_IMU_CALLBACK callback, void* user);
    int SetKeepAliveOnoff(bool on);
    int SetKeepAliveTimeout(int timeout);
    int get_fw_init_err_code();
    // The descriptor text with its terminating zero: copies at most
    // `capacity` bytes and returns the full size (0 for an empty
    // descriptor); -1014 when the download failed.
    int GetDeviceDescriptor(void* buffer, int capacity);

    // True while the receive thread runs.
    bool IsReceiving() const { return m_controller.IsReceiving(); }

    // ---- parameter operations -----------------------------------------
    int SetRgbGain(const void* data, int size);
    int GetRgbGain(void* data, int size);
    int SetRgbAutoExpo(const void* data, int size);
    int GetRgbAutoExpo(void* data, int size);
    int SetRgbExpo(const void* data, int size);
    int GetRgbExpo(void* data, int size);
    int SetIRLeftAutoExpo(const void* data, int size);
    int GetIRLeftAutoExpo(void* data, int size);
    int SetIRLeftExpo(const void* data, int size);
    int GetIRLeftExpo(void* data, int size);
    int SetIRRightAutoExpo(const void* data, int size);
    int GetIRRightAutoExpo(void* data, int size);
    int SetIRRightExpo(const void* data, int size);
    int GetIRRightExpo(void* data, int size);
    int SetRgbAWB(const void* data, int size);
    int GetRgbAWB(void* data, int size);
    int SetRgbAgc(const void* data, int size);
    int GetRgbAgc(void* data, int size);
    int SetRgbAecRoi(const void* data, int size);
    int GetRgbAecRoi(void* data, int size);
    int SetGainControl(const void* data, int size);
    int GetGainControl(void* data, int size);
    int SetDeivceDepthResolution(const void* data, int size);
    int GetDeivceDepthResolution(void* data, int size);
    int SetRgbResolution(const void* data, int size);
    int GetRgbResolution(void* data, int size);
    int SetLaserPower(const void* data, int size);
    int GetLaserPow(void* data, int size);
    int SetLaserAutoCtrl(const void* data, int size);
    int GetLaserAutoCtrl(void* data, int size);
    int SetUndistortIR(const void* data, int size);
    int GetUndistortIRStatus(void* data, int size);
    int SetWorkMode(const void* data, int size);
    int SetTriggerMode(const void* data, int size);
    int SetStructTriggerMode(const void* data, int size);
    int GetStructTriggerMode(void* data, int size);
    int SetFramePerTrigger(const void* data, int size);
    int GetFramePerTrigger(void* data, int size);
    int SetTriggerDelay(const void* data, int size);
    int SetTriggerPol(const void* data, int size);
    int GetKeepAliveOnoff(void* data, int size);
    int GetKeepAliveTimeout(void* data, int size);
    int SetCmosSync(const void* data, int size);
    int GetCmosSync(void* data, int size);
    int SetStreamAsync(const void* data, int size);
    int GetCaptureTime(void* data, int size);
    int SetImuDataOnoff(const void* data, int size);
    int GetImuDataOnoff(void* data, int size);
    int SetImuFps(const void* data, int size);
    int GetImuFps(void* data, int size);
    int SetSyncType(const void* data, int size);
    int GetSyncType(void* data, int size);
    int GetSyncReady(void* data, int size);

    // ---- for the USB/TCP camera ---------------------------------------
    DeviceReceiveController& GetReceiveController() { return m_controller; }
    DeviceParamProcessor& GetParamProcessor() { return m_param; }
    ImageReceiverProcessor& GetImageReceiver() { return m_image; }
    CamControlProcessor& GetCamControl() { return m_camControl; }

private:
    static void OnFrameArrived(QX_FRAME_DATA* frame, void* user);
    // Closes the stream under the stream lock.
    void CloseStream();

    // One call into the parameter processor; a receive failure it raises
    // (the stream is gone) counts as a failed exchange.
    template <typename Exchange>
    static int Run(Exchange&& exchange);

    // Shared steps of the parameter operations.
    int Gate(bool needsThread, const void* data, int size, int expected) const;
    static int Finish(int result, int success, const char* failText, int failLevel = 2);

    int SetAutoExpo(int sensor, const void* data, int size);
    int GetAutoExpo(int sensor, void* data, int size);
    int SetExpo(int sensor, const void* data, int size);
    int GetExpo(int sensor, void* data, int size);

    ITransferStream* m_stream = nullptr;
    DeviceReceiveController m_controller;
    CamControlProcessor m_camControl;
    ImageReceiverProcessor m_image;
    DeviceParamProcessor m_param;
    MgmtProcessor m_mgmt;
    ImuProcessor m_imu;
};

}  // namespace orvantis

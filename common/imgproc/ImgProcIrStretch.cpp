// IR contrast stretches: one-channel 8- or 16-bit IR in, 8-bit grey out.
// A refusal (gain not above 0, another element type) writes one debug line
// and returns -1.
#include <cmath>
#include <opencv2/imgproc.hpp>

#include "ImgProc.h"
#include "liborvantis.h"

namespace orvantis {
namespace {

constexpr int kRefused = -1;
constexpr double kByteMax = 255.0;
// The linear stretch measures its range inside this margin of each side.
constexpr double kWindowMargin = 0.1;

bool isGrey(const cv::Mat& image) { return image.type() == CV_8UC1 || image.type() == CV_16UC1; }

// The central part of the image the linear stretch measures; the whole
// image when that part is empty.
cv::Rect measuringWindow(const cv::Mat& image) {
    const double columns = image.cols, rows = image.rows;
    const cv::Rect window(static_cast<int>(kWindowMargin * columns), static_cast<int>(kWindowMargin * rows),
                          static_cast<int>(columns - 2 * kWindowMargin * columns),
                          static_cast<int>(rows - 2 * kWindowMargin * rows));
    if (window.width <= 0 || window.height <= 0) return cv::Rect(0, 0, image.cols, image.rows);
    return window;
}

// The window's range fills 0..255; a window of one value counts its span
// as 1.
void linearStretch(const cv::Mat& source, cv::Mat& destination) {
    double min = 0, max = 0;
    cv::minMaxLoc(source(measuringWindow(source)), &min, &max);
    const double span = max > min ? max - min : 1.0;
    source.convertTo(destination, CV_8U, kByteMax / span, -kByteMax * min / span);
}

}  // namespace

int ImgProc::GrayIR_linearStretch(const cv::Mat& source, cv::Mat& destination) {
    if (!isGrey(source) || source.empty()) {
        LOG_DEBUG("linearStretch support CV_8UC1 or CV_16UC1 gray,not support others type,please check grayIR type");
        return kRefused;
    }
    linearStretch(source, destination);
    return 0;
}

int ImgProc::GrayIR_linearStretch_multi(const cv::Mat& source, cv::Mat& destination, double gain) {
    if (!(gain > 0)) {
        LOG_DEBUG("linearStretch_multi multi_expandratio must bigger than 0");
        return kRefused;
    }
    double alpha = 0;
    if (source.type() == CV_16UC1) {
        alpha = gain / kByteMax;
    } else if (source.type() == CV_8UC1) {
        alpha = gain;
    } else {
        LOG_DEBUG(
            "linearStretch_multi support CV_8UC1 or CV_16UC1 gray,not support others type,please check "
            "grayIR type");
        return kRefused;
    }
    source.convertTo(destination, CV_8U, alpha, 0);
    return 0;
}

int ImgProc::GrayIR_linearStretch_std(const cv::Mat& source, cv::Mat& destination, double gain) {
    if (!(gain > 0)) {
        LOG_DEBUG("GrayIR_linearStretch_std multi_expandratio must bigger than 0");
        return kRefused;
    }
    if (!isGrey(source)) {
        LOG_DEBUG(
            "GrayIR_linearStretch_std support CV_8UC1 or CV_16UC1 gray,not support others type,please "
            "check grayIR type");
        return kRefused;
    }
    // OpenCV refuses the deviation of an empty image; it has none.
    cv::Scalar mean, deviation;
    if (!source.empty()) cv::meanStdDev(source, mean, deviation);
    source.convertTo(destination, CV_8U, kByteMax / (deviation[0] * gain + 1), 0);
    return 0;
}

int ImgProc::GrayIR_nonlinearStretch_log2(const cv::Mat& source, cv::Mat& destination, double gain) {
    if (!(gain > 0)) {
        LOG_DEBUG("GrayIR_nonlinearStretch_log multi_expandratio must bigger than 0");
        return kRefused;
    }
    // The destination may share the source's pixels.
    const cv::Mat in = source.data == destination.data ? source.clone() : source;
    destination = cv::Mat::zeros(in.size(), CV_8UC1);
    if (!isGrey(in)) {
        LOG_DEBUG("GrayIR_nonlinearStretch_log2 supports only CV_8UC1 or CV_16UC1 gray images");
        return kRefused;
    }
    // An 8-bit value v is read as 255 v before its logarithm.
    const double spread = in.type() == CV_8UC1 ? kByteMax : 1.0;
    for (int r = 0; r < in.rows; ++r) {
        uint8_t* out = destination.ptr<uint8_t>(r);
        for (int c = 0; c < in.cols; ++c) {
            const unsigned v = in.type() == CV_8UC1 ? in.ptr<uint8_t>(r)[c] : in.ptr<uint16_t>(r)[c];
            if (v == 0) continue;
            const double value = std::trunc(gain * std::log2(spread * v));
            out[c] = static_cast<uint8_t>(std::min(value, kByteMax));
        }
    }
    return 0;
}

int ImgProc::GrayIR_nonlinearStretch_hist(const cv::Mat& source, cv::Mat& destination) {
    if (source.type() == CV_8UC1) {
        cv::equalizeHist(source, destination);
        return 0;
    }
    if (source.type() == CV_16UC1 && !source.empty()) {
        cv::Mat stretched;
        linearStretch(source, stretched);
        cv::equalizeHist(stretched, destination);
        return 0;
    }
    LOG_DEBUG("GrayIR_nonlinearStretch_hist supports only CV_8UC1 or CV_16UC1 gray images");
    return kRefused;
}

}  // namespace orvantis

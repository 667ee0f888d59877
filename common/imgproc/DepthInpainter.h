// Fills the zero pixels (holes) of a depth image from their surroundings;
// with fill_all off, holes wider than the kernel disc and larger than
// max_hole_size pixels stay 0. Not thread-safe (it uses gSpeckleFilter).
#pragma once

#include <opencv2/core.hpp>

class DepthInpainter {
public:
    int kernel_size = 5;          // diameter of the disc that opens the hole mask
    int max_hole_size = 50;       // largest hole, in pixels, that is filled
    double inpaint_radius = 1.0;  // neighbourhood radius of the inpainting
    bool fill_all = true;         // fill every hole whatever its size

    // Fills the holes of depth into out. An empty mask stands for the zero
    // pixels of depth. out may be depth itself.
    void inpaint(const cv::Mat& depth, cv::Mat& out, const cv::Mat& mask);
    // 255 where the filled value is used, 0 inside large holes.
    cv::Mat genValidMask(const cv::Mat& depth);
};

// Telea (flags cv::INPAINT_TELEA) or Navier-Stokes (cv::INPAINT_NS)
// inpainting of a one-channel 16-bit image; dst gets the size and type of
// src. Argument errors throw cv::Exception.
void _inpaint(cv::InputArray src, cv::InputArray mask, cv::OutputArray dst, double radius, int flags);
void _cvInpaint(const cv::Mat& src, const cv::Mat& mask, cv::Mat& dst, double radius, int flags);

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace lumora::tools {

// What a printable sheet of a marker shows.
struct MarkerSheetText {
    std::string name;
    std::string code;    // offline code or cloud target name
    bool online = false; // a cloud marker
    double widthMetres = 0.2;
};

// The text of the app QR code that opens the marker, as the viewer's QR screen reads it.
std::string AppQrText(const std::string& code, bool online);
// The deep link that opens the marker in the viewer.
std::string DeepLink(const std::string& code, bool online);

// An A4 sheet at 300 dpi (2480 x 3508 pixels): the print at its printed width (at most the
// page's), under it the app QR code, the deep link and the marker's name and code; PNG bytes
// that say 300 dpi. Empty when the picture is empty.
std::vector<std::uint8_t> MarkerSheetPng(const cv::Mat& print, const MarkerSheetText& text);
// The same sheet as a one-page A4 PDF holding the page's picture losslessly.
std::vector<std::uint8_t> MarkerSheetPdf(const cv::Mat& print, const MarkerSheetText& text);

} // namespace lumora::tools

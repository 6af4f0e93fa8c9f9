#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace lumora::test {

// Runs a command line made of quoted test paths and fixed words; its standard output.
inline std::string RunCommand(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer{};
        std::size_t n = 0;
        while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
            out.append(buffer.data(), n);
        }
        pclose(pipe);
    }
    return out;
}

// What ffprobe says of a file: "video.width", "video.nb_frames", "audio.codec_name",
// "format.duration", ...
inline std::map<std::string, std::string> Probe(const std::string& path) {
    const std::string out = RunCommand(
        "ffprobe -v error -count_frames -show_entries "
        "stream=codec_type,codec_name,width,height,nb_read_frames,duration,sample_rate,channels:"
        "format=duration,format_name -of flat '" +
        path + "'");
    std::map<std::string, std::string> values;
    std::istringstream lines(out);
    std::string line;
    std::map<std::string, std::string> kindOf;
    std::vector<std::pair<std::string, std::string>> raw;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        raw.emplace_back(key, value);
        if (key.size() > 11 && key.ends_with(".codec_type")) {
            kindOf[key.substr(0, key.size() - 11)] = value;
        }
    }
    for (const auto& [key, value] : raw) {
        if (key.rfind("format.", 0) == 0) {
            values[key] = value;
            continue;
        }
        const auto dot = key.rfind('.');
        const auto it = kindOf.find(key.substr(0, dot));
        if (it != kindOf.end()) {
            values[it->second + key.substr(dot)] = value;
        }
    }
    return values;
}

// The loudest sample of the file's sound in dBFS, as ffmpeg's volume detector reports it; a
// large negative number for silence or no sound.
inline double MaxVolume(const std::string& path) {
    const std::string out =
        RunCommand("ffmpeg -hide_banner -nostats -i '" + path +
                   "' -map 0:a:0 -af volumedetect -f null - 2>&1 | grep max_volume");
    const auto at = out.find("max_volume:");
    return at == std::string::npos ? -1000.0 : std::stod(out.substr(at + 11));
}

// The first picture of the file as RGBA rows top to bottom.
inline std::vector<std::uint8_t> FirstFrame(const std::string& path) {
    const std::string out =
        RunCommand("ffmpeg -v error -i '" + path + "' -frames:v 1 -f rawvideo -pix_fmt rgba -");
    return {out.begin(), out.end()};
}

// Whether the index comes before the media data, so players start at once.
inline bool IndexAtFront(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string head((std::istreambuf_iterator<char>(in)), {});
    const auto moov = head.find("moov");
    const auto mdat = head.find("mdat");
    return moov != std::string::npos && mdat != std::string::npos && moov < mdat;
}

} // namespace lumora::test

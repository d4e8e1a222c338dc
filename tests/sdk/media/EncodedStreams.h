// Test streams made by real encoders: ffmpeg with x264 or x265 encodes a test picture, ffprobe
// says what the stream holds, and streamgen wraps it in the device frame stream. Each stream is
// made once per test run, in a temporary folder of the run.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace media_test {

// Runs a program (no shell); its exit code, or -1 when it did not finish within the time.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

// The folder that holds the streams of this run.
const std::string& WorkFolder();

// Encodes frames of a moving test picture: codec "libx264" or "libx265"; extra are ffmpeg's
// output options (profile, pixel format, encoder parameters). The path of the Annex B file,
// made once per name; empty when the encoder failed.
std::string Encode(const std::string& name, const std::string& codec, int width, int height, const std::string& rate,
                   int frames, const std::vector<std::string>& extra);

// "key=value" lines of ffprobe -show_streams for the file's first stream.
std::map<std::string, std::string> ProbeStream(const std::string& path);

struct ProbedPacket {
    int size;
    bool key;
    long long pos;  // offset in the file
};
// The packets ffprobe cuts from the file, in order.
std::vector<ProbedPacket> ProbePackets(const std::string& path);

// Runs streamgen with the arguments; the output file's bytes, empty when it failed.
std::string WrapStream(const std::vector<std::string>& arguments, const std::string& output);

std::string ReadFile(const std::string& path);

}  // namespace media_test

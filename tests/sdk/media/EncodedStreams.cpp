/*
 * Makes media files for tests by running external programs, and reads the results back. Encode has
 * ffmpeg write a test pattern into a shared temporary folder, the probe functions turn ffprobe's
 * text into a map or packet records, and WrapStream returns the bytes that the stream generator
 * wrote. These four run their program through RunProgram and report failure as an empty result,
 * which callers must check.
 */
#include "EncodedStreams.h"

#include "platform/sys/process.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include <unistd.h>

namespace media_test {

namespace {

constexpr std::uint32_t kProgramTimeoutMs = 120000;

class Folder {
public:
    Folder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ulvar-media-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so the pattern holds the real folder name
        // afterwards.
        path = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~Folder()
    {
        // The overload with an error code reports failure without throwing, as a destructor must
        // not throw.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

std::map<std::string, std::string> KeyValues(const std::string& text)
{
    std::map<std::string, std::string> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        // The first value of a repeated key wins. The split is at the first '=', so a value may
        // contain more of them.
        if (eq != std::string::npos && out.find(line.substr(0, eq)) == out.end())
            out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

}  // namespace

int RunProgram(const std::vector<std::string>& argv, std::string* output)
{
    std::string text;
    const sys::run_result result = sys::run_process(argv, text, kProgramTimeoutMs);
    if (output)
        *output = text;
    // A run that did not finish gives -1, so callers only compare with 0.
    return result.status == sys::run_result::finished ? result.exit_code : -1;
}

const std::string& WorkFolder()
{
    static Folder folder;
    return folder.path;
}

std::string Encode(const std::string& name, const std::string& codec, int width, int height, const std::string& rate,
                   int frames, const std::vector<std::string>& extra)
{
    // Held during the whole encode; otherwise a second caller could find a half-written file and
    // return it.
    static std::mutex lock;
    const std::lock_guard<std::mutex> hold(lock);
    const std::string path = WorkFolder() + "/" + name + (codec == "libx265" ? ".h265" : ".h264");
    // Only name and extension identify a file, so a different size, rate or option set needs a
    // name of its own.
    if (std::filesystem::exists(path))
        return path;
    std::vector<std::string> argv = {
        "ffmpeg",       "-nostdin",
        "-hide_banner", "-loglevel",
        "error",        "-y",
        "-f",           "lavfi",
        "-i",           "testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) + ":rate=" + rate,
        "-frames:v",    std::to_string(frames),
        "-c:v",         codec};
    if (codec == "libx265")
        argv.insert(argv.end(), {"-x265-params", "log-level=error"});
    // ffmpeg applies options to the next file named, so the extra ones must come before the output
    // path.
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(path);
    std::string output;
    if (RunProgram(argv, &output) != 0) {
        // A partial file left behind would pass the exists check on the next call.
        std::filesystem::remove(path);
        return std::string();
    }
    return path;
}

std::map<std::string, std::string> ProbeStream(const std::string& path)
{
    std::string output;
    if (RunProgram({"ffprobe", "-v", "error", "-show_streams", "-select_streams", "0", path}, &output) != 0)
        return {};
    return KeyValues(output);
}

std::vector<ProbedPacket> ProbePackets(const std::string& path)
{
    std::string output;
    std::vector<ProbedPacket> packets;
    if (RunProgram({"ffprobe", "-v", "error", "-show_entries", "packet=size,pos,flags", "-of", "csv=p=0", path},
                   &output) != 0)
        return packets;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        int size = 0;
        long long pos = 0;
        char flags[8] = {};
        // A line such as "1200,0,K__" gives size 1200, position 0 and a key packet. Lines without
        // all three fields are skipped.
        if (std::sscanf(line.c_str(), "%d,%lld,%7s", &size, &pos, flags) == 3)
            packets.push_back({size, flags[0] == 'K', pos});
    }
    return packets;
}

std::string WrapStream(const std::vector<std::string>& arguments, const std::string& output)
{
    std::vector<std::string> argv = {ULVAR_STREAMGEN_PATH, "--output", output};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string text;
    if (RunProgram(argv, &text) != 0)
        return std::string();
    return ReadFile(output);
}

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace media_test

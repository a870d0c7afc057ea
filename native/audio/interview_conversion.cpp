/*
 * Turns an imported recording into the interview's WAV in three stages: checks on the id, the
 * source and the named folder, a run of ffmpeg that leaves headerless float samples in a hidden
 * staging file, and a publishing step that puts a header before those samples and renames the
 * result into place. The folder is opened once and its descriptor serves the file operations made
 * here, while ffmpeg gets a path. Each run has its own random staging names. Once ffmpeg is about
 * to start, a failure removes the staging files and any WAV already under the interview's name.
 */
#include "audio/interview_conversion.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/log.h"
#include "audio/converter_process.h"
#include "commands/json_reader.h"
#include "commands/json_writer.h"
#include "interviews/interview_audio.h"
#include "platform/app_data_dir.h"
#include "sidecar/engine_process.h"

namespace corvane::audio {

namespace fs = std::filesystem;
using sidecar::UniqueFd;

namespace {

constexpr std::string_view kCouldNotConvert = "The audio file could not be converted. Try another audio file.";
constexpr std::string_view kTookTooLong = "The audio file took too long to convert. Try importing it again.";
constexpr std::string_view kNotOurDataFolder =
    "The data folder the window named is not Corvane's own, so the recording was not imported. Restart Corvane "
    "and import the recording again.";
// ffmpeg's messages name the files it was given; only this much is kept, and
// none of it is ever logged.
constexpr std::size_t kStderrCap = 16 * 1024;
// The demuxers a recording may be read with; anything else is refused
// before it is probed further.
constexpr std::string_view kAudioDemuxers = "wav,w64,mp3,mov,flac,ogg,aac,matroska,aiff,caf,amr";
// The RIFF size field is 32 bits wide and counts 36 header bytes besides the samples, so this is
// the most that fits: 4,294,967,259 bytes, over 18 hours at 64,000 bytes a second.
constexpr std::uint64_t kLargestWavData = 0xFFFFFFFFull - 36;

std::string error_text(int error) { return std::strerror(error); }

std::string staging_suffix()
{
    std::random_device random;
    return fmt::format("{:08x}{:08x}", random(), random());
}

// The interviews folder, 0700, created when missing; an existing one is
// narrowed to 0700 and a link in its place is refused.
std::expected<UniqueFd, std::string> open_interviews_folder(const fs::path& data_folder, const fs::path& folder)
{
    std::error_code ec;
    fs::create_directories(data_folder, ec);
    if (ec) return std::unexpected("failed to create interviews dir: " + ec.message());
    // An existing name passes here whatever it is; the open below then insists on a real folder,
    // and the mode is set through that descriptor, so it lands on the very folder that was opened.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected("failed to create interviews dir: " + error_text(errno));
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected("failed to create interviews dir: " + error_text(errno));
    if (::fchmod(fd.get(), 0700) != 0) return std::unexpected("failed to create interviews dir: " + error_text(errno));
    return fd;
}

// A file of ours in the folder, created new (never through a link).
std::expected<UniqueFd, std::string> create_private_file(int folder, const std::string& name)
{
    UniqueFd fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) return std::unexpected(error_text(errno));
    return fd;
}

std::string describe_status(int status)
{
    if (WIFEXITED(status)) return fmt::format("exit code {}", WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return fmt::format("killed by signal {}", WTERMSIG(status));
    return fmt::format("wait status {}", status);
}

void put_le(std::string& out, std::uint64_t value, int bytes)
{
    // Lowest byte first: 16000 (0x3E80) in four bytes goes out as 80 3E 00 00.
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Writes the WAV (header, then the raw samples copied in the kernel) to a
// new staging file, syncs it and renames it over the interview's name.
std::expected<void, std::string> publish_wav(int folder, const std::string& raw_name, const std::string& staging_name,
                                             const std::string& final_name)
{
    UniqueFd raw(::openat(folder, raw_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (raw.get() < 0) return std::unexpected(error_text(errno));
    struct stat st{};
    if (::fstat(raw.get(), &st) != 0) return std::unexpected(error_text(errno));
    const auto data_bytes = static_cast<std::uint64_t>(st.st_size);
    // A sample is 4 bytes, so any other length means a cut-off sample. The upper limit also makes
    // the narrowing to 32 bits below lossless.
    if (data_bytes % 4 != 0 || data_bytes > kLargestWavData) return std::unexpected(std::string(kCouldNotConvert));
    auto out = create_private_file(folder, staging_name);
    if (!out) return std::unexpected(out.error());
    const std::string header = float_wav_header(static_cast<std::uint32_t>(data_bytes));
    if (::write(out->get(), header.data(), header.size()) != static_cast<ssize_t>(header.size()))
        return std::unexpected(error_text(errno));
    std::uint64_t copied = 0;
    while (copied < data_bytes) {
        // With null offsets both descriptors' own positions are used and advanced: the samples
        // land right after the header just written, and a partial copy goes on where it stopped.
        // Zero before data_bytes is reached means the raw file became shorter than fstat said.
        const ssize_t n = ::copy_file_range(raw.get(), nullptr, out->get(), nullptr, data_bytes - copied, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(n < 0 ? error_text(errno) : std::string("the samples ended early"));
        copied += static_cast<std::uint64_t>(n);
    }
    // Synced before the rename, so that the final name does not come to stand for data that is not
    // yet on disk.
    if (::fsync(out->get()) != 0) return std::unexpected(error_text(errno));
    out->reset();
    if (::renameat(folder, staging_name.c_str(), folder, final_name.c_str()) != 0) return std::unexpected(error_text(errno));
    (void)::fsync(folder);
    return {};
}

} // namespace

fs::path resolved(const fs::path& path)
{
    // weakly_canonical follows links in the part that exists and normalises the rest; if it fails,
    // the comparison falls back on the text alone, where /a/b/../c becomes /a/c.
    std::error_code ec;
    auto real = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : real;
}

std::string float_wav_header(std::uint32_t data_bytes)
{
    constexpr std::uint32_t kRate = 16000;
    std::string header = "RIFF";
    // 36 is the 44-byte header less the 8 bytes of RIFF and this field. One second of sound is
    // 64,000 bytes of samples, which gives 64,036 here and 64,000 in the data field.
    put_le(header, 36ull + data_bytes, 4);
    header += "WAVEfmt ";
    put_le(header, 16, 4);
    put_le(header, 3, 2); // IEEE floating point
    put_le(header, 1, 2); // mono
    put_le(header, kRate, 4);
    put_le(header, kRate * 4, 4);
    put_le(header, 4, 2);
    put_le(header, 32, 2);
    header += "data";
    put_le(header, data_bytes, 4);
    return header;
}

std::expected<ConversionSetup, std::string> current_conversion_setup()
{
    auto base = platform::app_data_dir();
    if (!base) return std::unexpected(base.error());
    ConversionSetup setup;
    setup.data_folder = *base / interviews::kManagedDataFolder;
    // Found through the search path here, in the parent: the child only execs.
    setup.converter = "ffmpeg";
    // When no folder below holds an executable ffmpeg, the converter stays the bare name set
    // above. An unset PATH gets the usual system folders; a PATH that is set but empty gets no
    // search.
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!folders.empty()) {
        const auto colon = folders.find(':');
        const fs::path folder(std::string(folders.substr(0, colon)));
        folders = colon == std::string_view::npos ? std::string_view{} : folders.substr(colon + 1);
        // An empty or relative entry would depend on the current folder, so an ffmpeg lying there
        // is not picked up.
        if (folder.empty() || !folder.is_absolute()) continue;
        if (::access((folder / "ffmpeg").c_str(), X_OK) == 0) {
            setup.converter = folder / "ffmpeg";
            break;
        }
    }
    return setup;
}

std::expected<std::string, std::string> convert_interview_audio(const std::string& source, const std::string& interview_id,
                                                                const std::string& page_data_folder,
                                                                const ConversionSetup& setup)
{
    // Checked first, because the id becomes part of the file names made below.
    if (!interviews::is_valid_interview_id(interview_id))
        return std::unexpected("invalid interview id: " + commands::json_text::quote_text(interview_id));
    struct stat source_info{};
    if (source.empty() || ::stat(source.c_str(), &source_info) != 0)
        return std::unexpected("source audio file not found: " + source);
    if (page_data_folder.empty() || resolved(fs::path(page_data_folder)) != resolved(setup.data_folder))
        return std::unexpected(std::string(kNotOurDataFolder));

    const fs::path folder_path = setup.data_folder / interviews::kInterviewsFolder;
    auto folder = open_interviews_folder(setup.data_folder, folder_path);
    if (!folder) return std::unexpected(folder.error());
    const std::string final_name = "interview_" + interview_id + ".wav";
    const fs::path output = folder_path / final_name;
    if (!commands::is_valid_utf8(output.string())) return std::unexpected(std::string("non-UTF-8 output path"));

    // ffmpeg writes the raw samples to a reserved staging file of ours; the
    // WAV is put together from it once ffmpeg has succeeded.
    const std::string suffix = staging_suffix();
    const std::string raw_name = "." + final_name + "." + suffix + ".samples";
    const std::string staging_name = "." + final_name + "." + suffix + ".part";
    auto reserved = create_private_file(folder->get(), raw_name);
    // Up to here a failure leaves an earlier WAV of this interview alone; the fail helper below,
    // used from the ffmpeg run on, deletes it.
    if (!reserved) return std::unexpected("failed to run ffmpeg: " + reserved.error());
    reserved->reset();
    auto clean_up = [&] {
        ::unlinkat(folder->get(), raw_name.c_str(), 0);
        ::unlinkat(folder->get(), staging_name.c_str(), 0);
    };
    // After a failed conversion no file of the interview's name stays behind,
    // not even an earlier one.
    auto fail = [&](std::string text) -> std::expected<std::string, std::string> {
        clean_up();
        ::unlinkat(folder->get(), final_name.c_str(), 0);
        return std::unexpected(std::move(text));
    };
    std::error_code absolute_ec;
    const std::string absolute_source = fs::absolute(fs::path(source), absolute_ec).lexically_normal().string();
    // The file: prefix names the protocol outright, so no part of a path is taken for one. The
    // first whitelist pair covers the input, the later protocol whitelist the output. Only the
    // first audio stream is taken, and -f f32le writes it without a header. -y is needed because
    // the output file was reserved above; with -nostdin ffmpeg would otherwise refuse to overwrite
    // it.
    const std::vector<std::string> arguments = {
        "-nostdin", "-hide_banner", "-nostats", "-loglevel", "error",
        "-protocol_whitelist", "file", "-format_whitelist", std::string(kAudioDemuxers),
        "-i", "file:" + absolute_source,
        "-map", "0:a:0", "-vn", "-sn", "-dn", "-map_metadata", "-1",
        "-ac", "1", "-ar", "16000", "-c:a", "pcm_f32le",
        "-protocol_whitelist", "file", "-f", "f32le", "-y", "file:" + (folder_path / raw_name).string(),
    };
    auto run = run_converter(setup.converter, arguments, setup.time_limit, kStderrCap);
    if (!run) return fail("failed to run ffmpeg: " + run.error());
    if (run->end == ConverterRun::End::TimedOut) {
        log::warn(kInterviewAudioLogTarget, "[interview audio] ffmpeg timed out after {}s",
                  std::chrono::duration_cast<std::chrono::seconds>(setup.time_limit).count());
        return fail(std::string(kTookTooLong));
    }
    // WEXITSTATUS has meaning only after WIFEXITED, hence the order; an ffmpeg ended by a signal
    // counts as failed too.
    if (!WIFEXITED(run->status) || WEXITSTATUS(run->status) != 0) {
        // What ffmpeg wrote names the recording's path: only the status is logged.
        log::warn(kInterviewAudioLogTarget, "[interview audio] ffmpeg failed: {} ({} bytes of error output withheld)",
                  describe_status(run->status), run->error.size());
        return fail(std::string(kCouldNotConvert));
    }
    auto published = publish_wav(folder->get(), raw_name, staging_name, final_name);
    if (!published) {
        // This text is complete as it stands; any other reason is put inside a sentence with
        // advice on disk space.
        if (published.error() == kCouldNotConvert) return fail(published.error());
        log::warn(kInterviewAudioLogTarget, "[interview audio] writing the converted audio failed: {}", published.error());
        return fail("The converted audio could not be saved (" + published.error() +
                    "). Free some disk space and import the recording again.");
    }
    // The staging WAV has been renamed away by now, so in effect this removes the raw samples.
    clean_up();
    return output.string();
}

} // namespace corvane::audio

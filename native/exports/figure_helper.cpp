/*
 * Draws figures in a child process and holds both ends of the conversation. In the application,
 * run_figure_helper takes the kept child or starts one, and exchange sends a framed request and
 * reads a framed reply through a Channel under a single deadline. In the child, figure_helper_main
 * loops over requests, calls render_figure_here and answers with a file or a refusal. A child is
 * kept for the next figure only after a complete reply; otherwise it is killed or reaped. A lock
 * per helper path is held for a whole figure, so replies cannot mix.
 */
#include "exports/figure_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/log_targets.h"
#include "exports/figure_export.h"
#include "exports/figure_fonts.h"
#include "launch_gate/bundle.h"
#include "platform/child_spawn.h"
#include "base/os_error.h"


namespace corvane::exports {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What the child reads of one request: far more than a figure the page
// draws (the page cannot send more than 64 MiB of arguments in one call).
constexpr std::uint32_t kMaxHeaderBytes = 64 * 1024;
// 268,435,456 bytes. The size is 64 bits wide on the wire, so the child needs this bound before it
// allocates.
constexpr std::uint64_t kMaxSvgBytes = std::uint64_t{256} << 20;
// Kept of the child's standard error during one figure, for the log.
constexpr std::size_t kMaxErrorTail = 4096;
// How long a child that was asked to end may take before it is killed.
constexpr auto kEndingGrace = std::chrono::seconds(2);

// The first byte of a reply: after 'O' comes the finished file, after 'E' the text of a refusal.
// Both ends of the pipe depend on these values.
constexpr char kFileTag = 'O';
constexpr char kRefusalTag = 'E';

std::string cannot_start(const std::string& why)
{
    return fmt::format("The figure could not be exported: Corvane's figure renderer could not be started ({}). "
                       "Reinstall Corvane, then export the figure again.",
                       why);
}

std::string stopped_by_deadline(std::chrono::milliseconds deadline)
{
    // The cast drops fractions, so 2500 ms reads as 2 seconds and 500 ms would read as 0; the
    // minimum of 1 prevents that.
    const long long seconds = std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(deadline).count());
    return fmt::format("The figure could not be exported: drawing it took longer than {} second{}, so it was stopped. "
                       "Export it at a lower resolution or with fewer sessions, then try again.",
                       seconds, seconds == 1 ? "" : "s");
}

// For a child that ended while it had a figure in hand.
constexpr const char* kRendererStopped =
    "The figure could not be exported: the renderer stopped on something in the figure that it cannot draw, such as "
    "text or a shape far larger than the page. Check the figure's labels and sizes, then export it again.";
// For a broken channel or a reply with an unknown tag, where the figure itself may be fine.
constexpr const char* kNoUsableAnswer =
    "The figure could not be exported: the renderer gave no usable answer. Export the figure again.";

std::string too_large(std::size_t limit)
{
    // Shifting by 20 turns bytes into units of 1,048,576, so a limit of 268,435,456 is shown as
    // 256.
    return fmt::format("The figure could not be exported: the file came out larger than {} MB. Export it at a lower "
                       "resolution, then try again.",
                       limit >> 20);
}

// Sole owner of a descriptor. Declaring the moves rules out copies, so no descriptor is closed
// twice.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    // The source is left at -1, so its destructor closes nothing.
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept
    {
        reset();
        fd_ = std::exchange(other.fd_, -1);
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    // Can be called again without harm; end_child uses it to close the child's input ahead of the
    // destructor.
    void reset()
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// Destroying a Child closes our ends of its channels but neither ends nor reaps the process.
// Whoever drops one must first have gone through reap, kill_child, end_child or a still_running
// that said no.
struct Child {
    // Must be a real pid before any kill or waitpid: both take -1 to mean many processes, not
    // none.
    pid_t pid = -1;
    Fd input;  // its standard input: a socket, so that a write to a child that is gone fails instead of raising SIGPIPE
    Fd output; // its standard output
    Fd errors; // its standard error
    // Goes false once the error pipe has ended, after which Channel stops polling it.
    bool errors_open = true;
};

std::expected<Child, std::string> spawn_child(const fs::path& helper)
{
    int input[2], output[2], errors[2];
    // Close-on-exec keeps our ends out of other children. One that inherited our end of this
    // socket would hold it open, and the helper would not see its input end.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) return std::unexpected(platform::system_error_text(errno));
    // Each pair goes into owners at once, so an early return below closes whatever was opened so
    // far.
    Fd input_ours(input[0]), input_theirs(input[1]);
    if (::pipe2(output, O_CLOEXEC) != 0) return std::unexpected(platform::system_error_text(errno));
    Fd output_ours(output[0]), output_theirs(output[1]);
    if (::pipe2(errors, O_CLOEXEC) != 0) return std::unexpected(platform::system_error_text(errno));
    Fd errors_ours(errors[0]), errors_theirs(errors[1]);

    // The child's ends are closed here when the function returns. That matters: while we held a
    // write end of the output pipe, reading it would never report the child's exit.
    const auto spawned = platform::spawn_helper(helper, kFigureHelperName, input_theirs.get(), output_theirs.get(), errors_theirs.get());
    if (!spawned) return std::unexpected(fmt::format("{}: {}", helper.string(), platform::system_error_text(spawned.error())));
    const pid_t pid = *spawned;

    Child child;
    child.pid = pid;
    child.input = std::move(input_ours);
    child.output = std::move(output_ours);
    child.errors = std::move(errors_ours);
    // Non-blocking on our ends, so that no read can outlast the deadline. The child's ends are
    // separate and stay blocking, which read_exact and write_all rely on.
    for (int fd : {child.input.get(), child.output.get(), child.errors.get()})
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return child;
}

// The child's exit status, waited for until `deadline`; nullopt when it had
// to be killed.
std::optional<int> reap(pid_t pid, Clock::time_point deadline)
{
    // waitpid takes no timeout, so the state is polled every millisecond.
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        // There is no such child to wait for, so there is no status to give.
        if (done < 0 && errno != EINTR) return std::nullopt;
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            // After SIGKILL the wait may block, as the end is near; it collects the process so
            // that no zombie stays.
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
            return std::nullopt;
        }
        // It has closed its output and is on its way out.
        ::usleep(1000);
    }
}

void kill_child(Child& child)
{
    ::kill(child.pid, SIGKILL);
    // Reaps as well as kills. A signal that interrupts the wait just starts it again.
    while (::waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Asks a child to end (its input ends) and reaps it.
void end_child(Child& child)
{
    // The child sees end of input. If it is waiting between requests, figure_helper_main returns
    // 0; if it has not gone within the grace period, reap kills it.
    child.input.reset();
    (void)reap(child.pid, Clock::now() + kEndingGrace);
}

// Not a mere question: a child that has ended is reaped by this call, so its pid must not be used
// after a false.
bool still_running(pid_t pid)
{
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == 0;
}

std::string last_line(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    // Trailing line ends are already gone, so "a\nb\n" gives "b" and not an empty line. Text
    // without a line break is returned whole.
    const auto cut = text.rfind('\n');
    return std::string(cut == std::string_view::npos ? text : text.substr(cut + 1));
}

// Done means the bytes were moved or the descriptor is ready, Ended that the child closed its
// side, Late that the deadline passed, and Failed that a call failed with its reason still in
// errno.
enum class Flow { Done, Ended, Late, Failed };

// Moves bytes to or from the child until done, the child's side closes, the
// deadline passes or the channel fails; keeps the tail of its standard
// error meanwhile (a child blocked on a full error pipe would never answer).
class Channel {
public:
    // The deadline is a point in time shared by all sends and receives of one figure, not an
    // allowance for each. The child is held by reference and must outlive the channel.
    Channel(Child& child, Clock::time_point deadline) : child_(child), deadline_(deadline) {}

    Flow send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            auto ready = wait(child_.input.get(), POLLOUT);
            if (ready != Flow::Done) return ready;
            // May take only part of the bytes; the loop sends the rest once the socket has room
            // again.
            const ssize_t sent = ::send(child_.input.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) bytes.remove_prefix(static_cast<std::size_t>(sent));
            else if (errno == EPIPE || errno == ECONNRESET) return Flow::Ended;
            else if (errno != EAGAIN && errno != EINTR) return Flow::Failed;
        }
        return Flow::Done;
    }

    // Fills exactly `size` bytes. If the output ends sooner the answer is Ended, even when some
    // bytes had arrived; a size of 0 is Done at once, as for an empty payload.
    Flow receive(char* into, std::size_t size)
    {
        while (size > 0) {
            auto ready = wait(child_.output.get(), POLLIN);
            if (ready != Flow::Done) return ready;
            const ssize_t got = ::read(child_.output.get(), into, size);
            if (got > 0) {
                into += got;
                size -= static_cast<std::size_t>(got);
            } else if (got == 0) {
                return Flow::Ended;
            } else if (errno != EAGAIN && errno != EINTR) {
                return Flow::Failed;
            }
        }
        return Flow::Done;
    }

    const std::string& error_tail() const { return error_tail_; }

private:
    // Until `fd` is ready for `events`, reading the error pipe meanwhile.
    Flow wait(int fd, short events)
    {
        for (;;) {
            // Worked out afresh each turn, so interruptions and error output do not extend the
            // deadline. Less than a whole millisecond left counts as late.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
            if (left <= 0) return Flow::Late;
            // poll ignores a negative descriptor. Left in the set, an error pipe that has ended
            // would report a hang-up each time and make this loop spin.
            pollfd fds[2] = {{fd, events, 0}, {child_.errors_open ? child_.errors.get() : -1, POLLIN, 0}};
            if (::poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000))) < 0) {
                if (errno == EINTR) continue;
                return Flow::Failed;
            }
            if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) drain_errors();
            // A hang-up or error counts as ready too: the caller's own read or send then finds
            // what is left, the end, or the reason.
            if ((fds[0].revents & (events | POLLHUP | POLLERR)) != 0) return Flow::Done;
        }
    }

    void drain_errors()
    {
        char buffer[4096];
        // One read per wake-up is enough, since poll reports the pipe again while it holds more.
        const ssize_t got = ::read(child_.errors.get(), buffer, sizeof buffer);
        if (got > 0) {
            error_tail_.append(buffer, static_cast<std::size_t>(got));
            // Drops the oldest bytes: 4096 held plus 100 new lose the first 100.
            if (error_tail_.size() > kMaxErrorTail) error_tail_.erase(0, error_tail_.size() - kMaxErrorTail);
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            child_.errors_open = false;
        }
    }

    Child& child_;
    Clock::time_point deadline_;
    std::string error_tail_;
};

// Builds a 4-byte header length, the JSON header and an 8-byte SVG length; exchange sends the SVG
// itself separately, which saves a copy of it. A PNG of 300 by 200 points at 300 dpi has a 59-byte
// header, so 71 bytes come out. The lengths are in native byte order, as both ends run on one
// machine.
std::string encode_request(const FigureRequest& request)
{
    nlohmann::json header = {{"format", request.format}, {"widthPt", request.width_pt}, {"heightPt", request.height_pt}};
    // The key is written even when no resolution was given, because the child rejects a header
    // without it.
    header["dpi"] = request.dpi ? nlohmann::json(*request.dpi) : nlohmann::json(nullptr);
    const std::string text = header.dump();
    const auto header_size = static_cast<std::uint32_t>(text.size());
    const auto svg_size = static_cast<std::uint64_t>(request.svg.size());
    std::string framed;
    framed.reserve(sizeof header_size + text.size() + sizeof svg_size);
    framed.append(reinterpret_cast<const char*>(&header_size), sizeof header_size);
    framed += text;
    framed.append(reinterpret_cast<const char*>(&svg_size), sizeof svg_size);
    return framed;
}

using Drawn = std::expected<std::vector<std::uint8_t>, std::string>;

// One figure through a running child. `usable` says whether the child may
// draw the next figure; when it may not, it has been killed or has ended.
Drawn exchange(Child& child, const FigureRequest& request, const FigureHelperRun& run, bool& usable, bool& ended_before_request)
{
    // Stays false until the whole reply has been read, so each early return below tells the caller
    // not to reuse the child.
    usable = false;
    ended_before_request = false;
    const Clock::time_point deadline = Clock::now() + run.deadline;
    Channel channel(child, deadline);
    // Turns a broken-off transfer into the user's message and sees that the process is gone and
    // reaped, whichever way it failed.
    auto failed = [&](Flow flow) -> Drawn {
        if (flow == Flow::Late) {
            kill_child(child);
            log::kFigureExportLog.warn("[figure-export] the figure renderer missed its deadline and was stopped");
            return std::unexpected(stopped_by_deadline(run.deadline));
        }
        if (flow == Flow::Failed) {
            // Saved first, because kill_child makes calls that can overwrite it.
            const int error = errno; // as the failed call left it
            kill_child(child);
            log::kFigureExportLog.warn("[figure-export] lost the figure renderer: {}", platform::system_error_text(error));
            return std::unexpected(std::string(kNoUsableAnswer));
        }
        // It ended: how tells the log; the user hears that it stopped.
        auto status = reap(child.pid, Clock::now() + kEndingGrace);
        // By convention, 126 and 127 are the exit codes for a program that could not be run, so
        // this is a failed start and not a failed drawing.
        if (status && WIFEXITED(*status) && (WEXITSTATUS(*status) == 126 || WEXITSTATUS(*status) == 127))
            return std::unexpected(cannot_start(last_line(channel.error_tail())));
        if (status && WIFSIGNALED(*status))
            log::kFigureExportLog.warn("[figure-export] the figure renderer ended by signal {}: {}", WTERMSIG(*status),
                      last_line(channel.error_tail()));
        else if (status)
            log::kFigureExportLog.warn("[figure-export] the figure renderer exited with status {}: {}", WEXITSTATUS(*status),
                      last_line(channel.error_tail()));
        return std::unexpected(std::string(kRendererStopped));
    };

    if (auto flow = channel.send(encode_request(request)); flow != Flow::Done) {
        // Set only when the child was gone before it took the header. run_figure_helper may then
        // try the figure on a new child without repeating a crash the figure caused.
        ended_before_request = flow == Flow::Ended;
        return failed(flow);
    }
    if (auto flow = channel.send(request.svg); flow != Flow::Done) return failed(flow);

    char tag = 0;
    std::uint64_t size = 0;
    // A reply is a 1-byte tag, an 8-byte length and that many bytes, as reply() writes them.
    if (auto flow = channel.receive(&tag, 1); flow != Flow::Done) return failed(flow);
    if (auto flow = channel.receive(reinterpret_cast<char*>(&size), sizeof size); flow != Flow::Done) return failed(flow);
    // With an unknown tag the place in the stream is lost, so the child cannot serve another
    // figure.
    if (tag != kFileTag && tag != kRefusalTag) {
        kill_child(child);
        return std::unexpected(std::string(kNoUsableAnswer));
    }
    // Checked before the buffer is allocated. The child goes too, as its unread bytes would be
    // taken for the next reply.
    if (size > run.max_output) {
        kill_child(child);
        log::kFigureExportLog.warn("[figure-export] the figure renderer's file of {} bytes was refused", size);
        return std::unexpected(too_large(run.max_output));
    }
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(size));
    if (auto flow = channel.receive(reinterpret_cast<char*>(payload.data()), payload.size()); flow != Flow::Done)
        return failed(flow);
    // The stream now stands at the start of the next reply. That holds for a refusal as well, so a
    // refused figure does not cost the child.
    usable = true;
    if (tag == kRefusalTag) return std::unexpected(std::string(payload.begin(), payload.end()));
    return payload;
}

// The child kept for each helper, and the lock that has figures drawn one at a time.
struct Kept {
    // Held while a figure is drawn, not just while `child` is looked at.
    std::mutex use;
    // Empty before the first figure and after a child was lost.
    std::optional<Child> child;
};

// Guards the map alone; each entry has its own lock for the child in it.
std::mutex g_kept_mutex;
std::map<fs::path, std::unique_ptr<Kept>>& kept_children()
{
    // Left allocated on purpose, so no destructor runs at exit while another thread may still be
    // drawing.
    static auto* kept = new std::map<fs::path, std::unique_ptr<Kept>>(); // children end with the process
    return *kept;
}

Kept& kept_for(const fs::path& helper)
{
    // Held for the lookup only, so one helper's long drawing does not block another's. Entries are
    // never removed, which keeps the returned reference valid.
    std::lock_guard lock(g_kept_mutex);
    auto& slot = kept_children()[helper];
    if (!slot) slot = std::make_unique<Kept>();
    return *slot;
}

// `kept` must be empty on entry, since assigning over a live child would drop it unreaped. It is
// filled only if the new child finished its reply properly.
Drawn draw_with_new_child(const FigureRequest& request, const FigureHelperRun& run, std::optional<Child>& kept)
{
    auto spawned = spawn_child(run.helper);
    if (!spawned) {
        log::kFigureExportLog.warn("[figure-export] could not start the figure renderer: {}", spawned.error());
        return std::unexpected(cannot_start(spawned.error()));
    }
    bool usable = false, ended_before_request = false;
    Drawn drawn = exchange(*spawned, request, run, usable, ended_before_request);
    if (ended_before_request) {
        // It ended before it read anything: it cannot run here.
        return std::unexpected(cannot_start("it ended as soon as it started"));
    }
    if (usable) kept = std::move(*spawned);
    return drawn;
}

} // namespace

// The helper is expected in the same directory as the running executable.
fs::path figure_helper_path() { return launch_gate::running_executable().parent_path() / kFigureHelperName; }

std::expected<std::vector<std::uint8_t>, std::string> run_figure_helper(const FigureRequest& request,
                                                                       const FigureHelperRun& run)
{
    if (!run.keep_child) {
        // A child for this one figure: if it is still usable after the reply it is asked to end,
        // otherwise exchange has already dealt with it.
        std::optional<Child> child;
        Drawn drawn = draw_with_new_child(request, run, child);
        if (child) end_child(*child);
        return drawn;
    }

    Kept& kept = kept_for(run.helper);
    // Other callers with the same helper wait here until the figure is done.
    std::lock_guard use(kept.use);
    if (kept.child && !still_running(kept.child->pid)) kept.child.reset(); // ended between figures, and reaped
    if (kept.child) {
        bool usable = false, ended_before_request = false;
        Drawn drawn = exchange(*kept.child, request, run, usable, ended_before_request);
        if (usable) return drawn;
        // exchange has already reaped the process; this closes our descriptors and makes room for
        // a new child.
        kept.child.reset();
        // A child that was gone before it read this request did not fail on it.
        if (!ended_before_request) return drawn;
    }
    // The only second attempt: whatever the new child gives is returned, failures included.
    return draw_with_new_child(request, run, kept.child);
}

// Waits for a figure in progress, as it takes the same lock. It does not ask whether the process
// still runs.
std::optional<int> kept_figure_helper(const fs::path& helper)
{
    Kept& kept = kept_for(helper);
    std::lock_guard use(kept.use);
    if (!kept.child) return std::nullopt;
    return kept.child->pid;
}

namespace {

// Reads exactly `size` bytes; false at the end of the input or on an error.
bool read_exact(int fd, void* into, std::size_t size, bool& nothing_read)
{
    auto* at = static_cast<char*>(into);
    // Tells an input that ended between requests, which is a normal end, from one that broke off
    // partway through a value.
    nothing_read = true;
    while (size > 0) {
        const ssize_t got = ::read(fd, at, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        nothing_read = false;
        at += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// Carries on after partial writes, which are usual for a file larger than the pipe can hold.
bool write_all(int fd, const void* data, std::size_t size)
{
    const auto* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t put = ::write(fd, at, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        at += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

bool reply(int out, char tag, const void* data, std::size_t size)
{
    const auto length = static_cast<std::uint64_t>(size);
    // Stops at the first failed write. The order must match the receives in exchange.
    return write_all(out, &tag, 1) && write_all(out, &length, sizeof length) && write_all(out, data, size);
}

} // namespace

// Returns 0 when the input ends between requests, 2 for a request it cannot read and 1 when a
// reply could not be written.
int figure_helper_main(int in, int out)
{
    // A renderer that aborts on a large raster must not leave a core of it behind.
    struct rlimit no_core {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // Text is set in the figure faces only; the system's fonts are never read.
    (void)use_figure_fonts_in_this_process();

    // Missing fonts do not end the loop: a figure that gets as far as drawing is refused with a
    // message the user can read.
    for (;;) {
        std::uint32_t header_size = 0;
        bool nothing_read = false;
        if (!read_exact(in, &header_size, sizeof header_size, nothing_read)) return nothing_read ? 0 : 2;
        // Checked before allocating. After a malformed request there is no way to find the start
        // of the next one, so the process ends instead of going on.
        if (header_size > kMaxHeaderBytes) return 2;
        std::string header_text(header_size, '\0');
        std::uint64_t svg_size = 0;
        if (!read_exact(in, header_text.data(), header_text.size(), nothing_read) ||
            !read_exact(in, &svg_size, sizeof svg_size, nothing_read) || svg_size > kMaxSvgBytes)
            return 2;
        std::string svg(static_cast<std::size_t>(svg_size), '\0');
        if (!read_exact(in, svg.data(), svg.size(), nothing_read)) return 2;

        // With exceptions turned off, bad JSON comes back as a discarded value, which the next
        // line catches.
        const auto header = nlohmann::json::parse(header_text, nullptr, false);
        if (header.is_discarded() || !header.is_object()) return 2;
        const auto format = header.find("format");
        const auto width = header.find("widthPt");
        const auto height = header.find("heightPt");
        const auto dpi = header.find("dpi");
        // dpi must be present, if only as null. A negative or fractional number is not unsigned to
        // the parser and is rejected.
        if (format == header.end() || !format->is_string() || width == header.end() || !width->is_number() ||
            height == header.end() || !height->is_number() || dpi == header.end() ||
            !(dpi->is_null() || dpi->is_number_unsigned()))
            return 2;
        std::optional<std::uint32_t> resolution;
        // Capped, not cut to 32 bits: 4294967596 would wrap to a plausible 300, while the maximum
        // is refused by check_figure_request.
        if (dpi->is_number_unsigned())
            resolution = static_cast<std::uint32_t>(std::min<std::uint64_t>(dpi->get<std::uint64_t>(), UINT32_MAX));

        auto drawn = render_figure_here(svg, format->get<std::string>(), width->get<double>(), height->get<double>(),
                                        resolution);
        // A refusal is an ordinary reply, after which the loop waits for the next request.
        const bool sent = drawn ? reply(out, kFileTag, drawn->data(), drawn->size())
                                : reply(out, kRefusalTag, drawn.error().data(), drawn.error().size());
        if (!sent) return 1;
    }
}

} // namespace corvane::exports

// The parts of the test support that differ on POSIX systems.
#include "test_support.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Also used as the group number when an exFAT volume is mounted for this user.
constexpr uid_t ordinary_uid = 65534; // nobody
}

TempDir::TempDir(const fs::path& under)
{
    // mkdtemp writes the name it chose over the six X in place, so `pattern` holds the real path
    // afterwards.
    std::string pattern = (under / "vlirn-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder under " + under.string());
    path_ = pattern;
    // Open to everyone, so that tests that drop to an ordinary user can reach their fixtures.
    fs::permissions(path_, fs::perms::all);
}

// Tries the folder named in the environment first, then /dev/shm, and returns the first that fits.
// A candidate that is missing or unsuitable is passed over without a message of its own; `why` is
// set only when none is left.
std::optional<fs::path> second_volume(std::string& why)
{
    std::vector<fs::path> candidates;
    if (const char* chosen = std::getenv("VLIRN_SECOND_VOLUME"))
        candidates.emplace_back(chosen);
    candidates.emplace_back("/dev/shm");
    struct stat here;
    if (stat(fs::temp_directory_path().c_str(), &here) != 0) {
        why = "cannot look at the temporary folder";
        return std::nullopt;
    }
    for (const fs::path& candidate : candidates) {
        struct stat there;
        // A different st_dev is what makes it another file system, where a plain rename from the
        // temporary folder fails with EXDEV.
        if (stat(candidate.c_str(), &there) == 0 && S_ISDIR(there.st_mode) && there.st_dev != here.st_dev &&
            access(candidate.c_str(), W_OK) == 0)
            return candidate;
    }
    why = "no writable folder on a second file system (tried $VLIRN_SECOND_VOLUME and /dev/shm)";
    return std::nullopt;
}

bool running_as_root()
{
    return geteuid() == 0;
}

// Finds out by becoming the ordinary user for a moment and trying the temporary folder. A process
// that is not root needs no switch, so the answer is true at once, matching the constructor, which
// then does nothing.
bool AsOrdinaryUser::available(std::string& why)
{
    if (geteuid() != 0)
        return true;
    // The fixtures lie below the temporary folder, which the ordinary user must be let into.
    const fs::path temporary = fs::temp_directory_path();
    if (seteuid(ordinary_uid) != 0) {
        why = "cannot switch to an ordinary user";
        return false;
    }
    // AT_EACCESS makes the check use the effective user. Without it the real user would be asked
    // about, which seteuid leaves as it was.
    const bool reachable = faccessat(AT_FDCWD, temporary.c_str(), X_OK, AT_EACCESS) == 0;
    if (seteuid(0) != 0)
        std::abort(); // the remaining tests would run with the wrong rights
    if (!reachable)
        why = "the ordinary user cannot enter the temporary folder " + temporary.string() +
            " (a private TMPDIR); give TMPDIR a folder others may enter to run this case";
    return reachable;
}

// Only the effective user id changes. The saved id stays root's, which is what lets the destructor
// switch back; the group ids are not touched. The ids belong to the process, so code running
// elsewhere in it is affected as well.
AsOrdinaryUser::AsOrdinaryUser()
{
    if (geteuid() != 0)
        return; // already ordinary: the permission bits bind this process
    if (seteuid(ordinary_uid) != 0)
        throw std::runtime_error("cannot switch to an ordinary user");
    // Stays false for a process that was ordinary from the start, so that the destructor does not
    // try to become root.
    switched_ = true;
}

AsOrdinaryUser::~AsOrdinaryUser()
{
    if (switched_ && seteuid(0) != 0)
        std::abort(); // the remaining tests would run with the wrong rights
}

void give_to_ordinary_user(const fs::path& path)
{
    // lchown changes a link itself and not its target, and a group of -1 leaves the group as it
    // is. Without root this does nothing, as the test's own user already is the ordinary one.
    if (geteuid() == 0 && lchown(path.c_str(), ordinary_uid, static_cast<gid_t>(-1)) != 0)
        throw std::runtime_error("cannot hand " + path.string() + " to the ordinary user");
}

void make_read_only_for_ordinary_user(const fs::path& folder)
{
    // Root keeps the folder; anyone else owns it and loses the right to write.
    fs::permissions(folder, geteuid() == 0 ? fs::perms(0755) : fs::perms(0555));
}

// The mask 07777 keeps the permission, set-id and sticky bits and drops the file type. Seconds and
// nanoseconds are joined into one number: 1 s and 500,000,000 ns give 1,500,000,000.
FileFacts facts_of(const fs::path& path)
{
    struct stat st { };
    if (lstat(path.c_str(), &st) != 0)
        throw std::runtime_error("cannot look at " + path.string());
    const auto ns = [](const timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    return {std::uint64_t(st.st_ino), unsigned(st.st_mode & 07777), ns(st.st_atim), ns(st.st_mtim)};
}

void set_times(const fs::path& path, std::int64_t accessed_ns, std::int64_t modified_ns)
{
    // Splits each time back into seconds and the rest: 1,500,000,000 becomes 1 s and 500,000,000
    // ns. Flag 0 in the call below follows a link, unlike the lstat in facts_of.
    const struct timespec times[2] = {{accessed_ns / 1'000'000'000, accessed_ns % 1'000'000'000},
                                      {modified_ns / 1'000'000'000, modified_ns % 1'000'000'000}};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("cannot set the times of " + path.string());
}

bool make_fifo(const fs::path& path, unsigned mode, std::string& why)
{
    // mkfifo cuts `mode` by the process's umask; the chmod afterwards sets the bits exactly as
    // asked.
    if (mkfifo(path.c_str(), mode) == 0 && chmod(path.c_str(), mode) == 0)
        return true;
    why = std::string("cannot make a FIFO: ") + std::strerror(errno);
    return false;
}

bool is_a_fifo(const fs::path& path)
{
    // symlink_status looks at the entry itself, so a link to a FIFO does not count as one.
    return fs::is_fifo(fs::symlink_status(path));
}

bool release_fifo_reader(const fs::path& path)
{
    // With O_NONBLOCK, opening a FIFO that has no reader fails at once with ENXIO; without it the
    // call would wait for a reader to come.
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// bind creates the entry, and closing the socket does not remove it, so it stays behind with no
// listener.
bool make_socket(const fs::path& path, std::string& why)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The path must be shorter than sun_path, so that a zero from the cleared structure still ends
    // it. The comma expression copies the path in just before bind reads it, and only once the
    // length has been checked.
    const bool made = fd >= 0 && text.size() < sizeof address.sun_path &&
        (text.copy(address.sun_path, text.size()),
         bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    if (!made)
        why = "cannot make a socket at " + text + ": " + std::strerror(errno);
    if (fd >= 0)
        close(fd);
    return made;
}

// File names are plain bytes here, with only the slash and the zero byte excluded, so `why` is
// left alone.
bool byte_names_allowed(std::string&)
{
    return true;
}

namespace {

// Keeps the old limit and the old signal handler and puts both back. SIGXFSZ would by default end
// the process at the first write past the limit; ignored, it lets that write fail with EFBIG
// instead.
class PosixFileSizeLimit : public FileSizeLimit {
public:
    explicit PosixFileSizeLimit(const rlimit& old) : old_(old), old_handler_(std::signal(SIGXFSZ, SIG_IGN)) { }
    ~PosixFileSizeLimit() override
    {
        // The limit is lifted before the handler returns, so that the small limit is not in force
        // while the signal could still kill the process.
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_;
    void (*old_handler_)(int);
};

class PosixTinyDisk : public TinyDisk {
public:
    explicit PosixTinyDisk(fs::path at) : at_(std::move(at)) { }
    // MNT_DETACH takes the mount out of the tree even when a file on it is still open.
    ~PosixTinyDisk() override { umount2(at_.c_str(), MNT_DETACH); }

private:
    fs::path at_;
};

} // namespace

std::unique_ptr<FileSizeLimit> FileSizeLimit::set(std::uint64_t bytes, std::string& why)
{
    rlimit old{};
    if (getrlimit(RLIMIT_FSIZE, &old) != 0) {
        why = "cannot read the file size limit";
        return nullptr;
    }
    // Made before the limit is lowered, so that SIGXFSZ is already ignored when it takes hold. If
    // setrlimit then fails, the return destroys this object, which restores the handler.
    auto limit = std::make_unique<PosixFileSizeLimit>(old);
    rlimit smaller = old;
    // Only the soft limit goes down. The hard one is kept, because a process without root could
    // not raise it again afterwards.
    smaller.rlim_cur = bytes;
    if (setrlimit(RLIMIT_FSIZE, &smaller) != 0) {
        why = std::string("cannot set a file size limit: ") + std::strerror(errno);
        return nullptr;
    }
    return limit;
}

std::unique_ptr<TinyDisk> TinyDisk::mount(const fs::path& at, std::uint64_t bytes, std::string& why,
                                          std::uint64_t entries)
{
    if (geteuid() != 0) {
        why = "mounting a small tmpfs needs root";
        return nullptr;
    }
    // With bytes 1048576 and entries 10 the options read "size=1048576,nr_inodes=10"; with entries
    // 0 the second part is left out and tmpfs uses its own default.
    std::string options = "size=" + std::to_string(bytes);
    if (entries != 0)
        options += ",nr_inodes=" + std::to_string(entries);
    // The leading :: picks the system call; inside this function a bare `mount` would mean
    // TinyDisk::mount.
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        why = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<PosixTinyDisk>(at);
}

bool blank_names_allowed(std::string&)
{
    return true;
}

bool make_link(const fs::path& target, const fs::path& link, std::string& why)
{
    // The target does not have to exist, so this makes dangling links too. With the error code, a
    // failure ends up in `why` and not in an exception.
    std::error_code ec;
    fs::create_symlink(target, link, ec);
    if (ec)
        why = "cannot make a symbolic link: " + ec.message();
    return !ec;
}

bool links_allowed(std::string&)
{
    return true;
}

// Works relative to an open handle on the current folder, so each call sees just one short name,
// however long the full path has become. With depth 3, f1.txt goes into `root` itself, f2.txt into
// root/folder and f3.txt into root/folder/folder, so two folders are made.
bool make_deep_tree(const fs::path& root, int depth, const std::string& folder, std::string& why)
{
    int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 1; dir >= 0 && level <= depth; ++level) {
        const std::string name = "f" + std::to_string(level) + ".txt", text = std::to_string(level);
        // O_EXCL makes a leftover file from an earlier tree an error, so that two trees are not
        // mixed.
        const int file = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        const bool written = file >= 0 && write(file, text.data(), text.size()) == ssize_t(text.size());
        if (file >= 0)
            close(file);
        // Three outcomes: a handle on the new subfolder, `dir` itself at the last level, or -1
        // after a failure. The second keeps the handle from being closed here, so it is still
        // valid after the loop, where it is closed and means success.
        const int next = written && level < depth && mkdirat(dir, folder.c_str(), 0755) == 0
            ? openat(dir, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
            : (written && level == depth ? dir : -1);
        if (next != dir)
            close(dir);
        if (next < 0) {
            why = std::string("cannot make level ") + std::to_string(level) + ": " + std::strerror(errno);
            return false;
        }
        dir = next;
    }
    if (dir >= 0)
        close(dir);
    return dir >= 0;
}

// The limit is set in a forked child, so this process keeps its own. The result is an exit status
// and holds only the low 8 bits of what `work` returns: 256 would arrive as 0.
std::optional<int> run_with_open_file_limit(unsigned limit, const std::function<int()>& work, std::string& why)
{
    const pid_t child = fork();
    if (child < 0) {
        why = std::string("cannot start a child process: ") + std::strerror(errno);
        return std::nullopt;
    }
    if (child == 0) {
        // Both the soft and the hard limit are set, so `work` cannot raise the soft one beyond it.
        const rlimit smaller{limit, limit};
        // 125 stands for a limit that could not be set and 124 for an exception out of `work`;
        // `work` should return other values to stay distinguishable.
        int status = 125;
        if (setrlimit(RLIMIT_NOFILE, &smaller) == 0) {
            try {
                status = work();
            } catch (...) {
                status = 124;
            }
        }
        // _exit skips the exit handlers and stream buffers the child copied from the parent; a
        // normal exit could write buffered test output twice.
        _exit(status);
    }
    int status = 0;
    // A child ended by a signal has no exit status, so it is reported as a failure.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        why = "the child process did not end normally";
        return std::nullopt;
    }
    return WEXITSTATUS(status);
}

std::size_t path_limit()
{
    return PATH_MAX;
}

bool working_folder_removable(std::string&)
{
    // A folder in use as a working folder can be removed here; the process then stands in a folder
    // without a name.
    return true;
}

namespace {

// Returns the raw status of std::system, in which an exit code is not the plain number. Compare it
// only with 0, which means success. The output is thrown away, so callers word their own reasons.
int quiet(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// Unmounts `at`, waiting out a moment in which something still holds it (a driver finishing a
// write, a handle closing), and detaching it at last, so that no test leaves a mount behind.
void unmount_patiently(const fs::path& at)
{
    // Up to 40 tries with 50 ms after each failure, about 2 seconds of waiting. A path that is not
    // mounted would use up all of them, which is why the callers check their own flag first.
    for (int attempt = 0; attempt < 40 && quiet("umount '" + at.string() + "'") != 0; ++attempt)
        usleep(50'000);
    // Asked again because the loop ends both after a success and after the last failed try; only a
    // mount that is still there is detached.
    if (quiet("mountpoint -q '" + at.string() + "'") == 0)
        quiet("umount -l '" + at.string() + "'");
}

// Keeps a file system in the file `image` and shows it at `mnt`. make() formats the image once and
// remount() can then be called repeatedly on the same contents. Kernel file systems get a loop
// device from mount itself, so loop_ stays empty for them; the FUSE drivers that read a device
// share the one in loop_, which stays attached across remounts until the destructor.
class ImageVolume : public Volume {
public:
    ImageVolume(std::string kind, fs::path folder)
        : kind_(std::move(kind)), image_(folder / "image"), at_(folder / "mnt")
    { }
    ~ImageVolume() override
    {
        // The file system goes first, since the loop device is in use as long as it is mounted.
        unmount();
        if (!loop_.empty())
            quiet("losetup -d " + loop_);
    }
    const fs::path& path() const override { return at_; }

    bool make(std::string& why)
    {
        fs::create_directories(at_);
        const std::string image = "'" + image_.string() + "'";
        // The tests go from exact names to parts of names: "exfat-ordinary-user" matches by its
        // start, and "lowntfs-3g" by the "ntfs" within it. A kind that matches none is formatted
        // as FAT32.
        const std::string mkfs = kind_ == "ext4"      ? "mkfs.ext4 -q -F "
            : kind_.starts_with("exfat")              ? "mkfs.exfat "
            : kind_.find("ntfs") != std::string::npos ? "mkntfs -F -Q "
            : kind_ == "btrfs"                        ? "mkfs.btrfs -f "
            : kind_ == "xfs"                          ? "mkfs.xfs -f "
                                                      : "mkfs.vfat -F 32 ";
        // XFS takes no less than 300 MB; Btrfs lays out data and metadata apart from 109 MB on.
        const std::string size = kind_ == "xfs" ? "320M" : kind_ == "btrfs" ? "256M" : "64M";
        // truncate only sets the length, so even the 320M image takes up little room until
        // something is written to it.
        if (quiet("truncate -s " + size + " " + image) != 0 || quiet(mkfs + image) != 0) {
            why = "cannot make a " + kind_ + " image (is " + mkfs + "installed?)";
            return false;
        }
        return remount(why);
    }

    // Unmounting first makes this usable both from make(), where nothing is mounted yet and the
    // step does nothing, and later on a volume in use. Afterwards mounted_ tells whether the new
    // mount worked.
    bool remount(std::string& why) override
    {
        unmount();
        const std::string at = "'" + at_.string() + "'", image = "'" + image_.string() + "'";
        int status = 1;
        if (kind_ == "ext4" || kind_ == "btrfs" || kind_ == "xfs") {
            status = quiet("mount -o loop " + image + " " + at);
        } else if (kind_ == "ntfs-3g-image") {
            // ntfs-3g reads an image itself too: the mount is then listed as plain "fuse".
            status = quiet("ntfs-3g " + image + " " + at);
        } else {
            // Both FUSE drivers read a block device, as from a stick or a card.
            if (loop_.empty()) {
                // losetup prints the device it chose, such as /dev/loop3, and the newline is cut
                // off. If nothing is printed, loop_ stays empty, the mount below counts as failed,
                // and the next call tries again.
                FILE* out = popen(("losetup -f --show " + image + " 2>/dev/null").c_str(), "r");
                char line[256] = {};
                if (out && fgets(line, sizeof line, out))
                    loop_ = std::string(line, strcspn(line, "\n"));
                if (out)
                    pclose(out);
            }
            // exFAT stores no owners, so the driver is told whose files it should show.
            const std::string owned =
                " -o uid=" + std::to_string(ordinary_uid) + ",gid=" + std::to_string(ordinary_uid) + " ";
            // NTFS through ntfs-3g or lowntfs-3g, as Debian mounts a Windows disk; "-windows-names"
            // with the option that makes the driver refuse what Windows cannot open.
            const std::string ntfs = kind_.substr(0, kind_.find("-windows-names"));
            // The suffix is cut from the program's name and becomes an option:
            // "lowntfs-3g-windows-names" runs "lowntfs-3g -o windows_names", while "lowntfs-3g"
            // has no suffix and runs under its full name.
            const std::string driver = kind_ == "exfat" ? "mount.exfat-fuse "
                : kind_ == "exfat-ordinary-user"        ? "mount.exfat-fuse" + owned
                : kind_.find("ntfs") != std::string::npos
                ? ntfs + (kind_.ends_with("-windows-names") ? " -o windows_names " : " ")
                : "fusefat -o rw+ ";
            status = loop_.empty() ? 1 : quiet(driver + loop_ + " " + at);
        }
        mounted_ = status == 0;
        if (!mounted_)
            why = "cannot mount the " + kind_ + " image (needs root, a loop device and FUSE)";
        return mounted_;
    }

    bool remount_elsewhere(std::string& why) override
    {
        if (kind_ != "ext4") {
            why = "only ext4 is mounted again elsewhere here";
            return false;
        }
        unmount();
        // The loop device it was on is held by a stand-in meanwhile, so that it gets another.
        const fs::path stand_in = image_.parent_path() / "stand-in";
        std::string held;
        if (quiet("truncate -s 1M '" + stand_in.string() + "'") == 0) {
            FILE* out = popen(("losetup -f --show '" + stand_in.string() + "' 2>/dev/null").c_str(), "r");
            char line[256] = {};
            if (out && fgets(line, sizeof line, out))
                held = std::string(line, strcspn(line, "\n"));
            if (out)
                pclose(out);
        }
        const bool mounted = remount(why);
        if (!held.empty())
            quiet("losetup -d " + held);
        if (held.empty() && mounted)
            why = "no loop device to hold meanwhile";
        return mounted && !held.empty();
    }

    bool turn_read_only(std::string& why) override
    {
        // Changes the existing mount only. A later remount() mounts the image afresh and without
        // the ro option.
        if (kind_ == "ext4" && quiet("mount -o remount,ro '" + at_.string() + "'") == 0)
            return true;
        why = "cannot turn the " + kind_ + " volume read-only";
        return false;
    }

    // ext4 is simply unmounted. For a FUSE volume the driver process is killed, so that what it
    // had not written is lost, and the dead mount is then cleared away. loop_ is kept, so
    // remount() can start a new driver on the same device.
    bool take_out(std::string& why) override
    {
        if (!mounted_) {
            why = "the volume is not in";
            return false;
        }
        if (kind_ == "ext4") {
            unmount();
            return !still_mounted(why);
        }
        // The driver that reads the loop device for this mount point, by its arguments.
        pid_t driver = 0;
        // Arguments in cmdline are separated by zero bytes. Entries of /proc that are not
        // processes have no such file and give no words, so they cannot match.
        for (const fs::directory_entry& process : fs::directory_iterator("/proc")) {
            std::ifstream command(process.path() / "cmdline", std::ios::binary);
            std::vector<std::string> words;
            for (std::string word; std::getline(command, word, '\0');)
                words.push_back(word);
            // Whole arguments are compared, and both the device and the mount point must be among
            // them, so that the driver of another volume is left alone.
            if (std::find(words.begin(), words.end(), loop_) != words.end() &&
                std::find(words.begin(), words.end(), at_.string()) != words.end())
                driver = static_cast<pid_t>(std::atoi(process.path().filename().c_str()));
        }
        // The test for 0 matters: kill with process 0 would signal this process's whole group, the
        // tests included.
        if (driver <= 0 || ::kill(driver, SIGKILL) != 0) {
            why = "cannot find the " + kind_ + " driver of " + at_.string();
            return false;
        }
        // Its connection ends with it: from then on the mount point answers ENOTCONN.
        struct stat st;
        // Waits at most 200 * 25 ms = 5 seconds. errno is looked at only when stat has failed, as
        // it means nothing after a success.
        for (int wait = 0; wait < 200 && (stat(at_.c_str(), &st) == 0 || errno != ENOTCONN); ++wait)
            usleep(25'000);
        // The mount entry outlives its driver; detaching it uncovers the bare folder at path().
        quiet("umount -l '" + at_.string() + "'");
        mounted_ = false;
        return !still_mounted(why);
    }

    // Reads seven numbers from the device's stat file in sysfs, leaving the seventh, sectors
    // written, in `field`. For /dev/loop3 that is /sys/block/loop3/stat. Kinds for which loop_
    // stays empty give nothing.
    std::optional<std::uint64_t> sectors_written() const override
    {
        std::ifstream stat("/sys/block/" + fs::path(loop_).filename().string() + "/stat");
        std::uint64_t field = 0;
        for (int i = 0; i < 7 && stat >> field; ++i) { }
        if (loop_.empty() || !stat)
            return std::nullopt;
        return field;
    }

private:
    void unmount()
    {
        // The flag makes a second call harmless, as when the destructor runs after take_out().
        if (mounted_)
            unmount_patiently(at_);
        mounted_ = false;
    }
    // Fills `why` only when the answer is true, because for take_out a mount that is still there
    // is the failure.
    bool still_mounted(std::string& why) const
    {
        if (quiet("mountpoint -q '" + at_.string() + "'") != 0)
            return false;
        why = "the " + kind_ + " volume is still mounted at " + at_.string();
        return true;
    }

    std::string kind_;
    fs::path image_, at_;
    std::string loop_;
    bool mounted_ = false;
};

// Three layers: a Python process serves the file `card` in the folder fuse_, a loop device sits on
// that file, and ext4 on the device is mounted at at_. make() builds them from the bottom up and
// the destructor takes them down from the top, since each layer keeps the one below it busy.
class FakeCard : public Volume {
public:
    explicit FakeCard(const fs::path& folder) : fuse_(folder / "fuse"), at_(folder / "mnt"), log_(folder / "card.log")
    { }
    ~FakeCard() override
    {
        unmount();
        // The loop device lets go of the card's file a moment after its file system is gone;
        // once let go, its number may be another's.
        for (int attempt = 0; attempt < 40 && holds_card() && quiet("losetup -d " + loop_) != 0; ++attempt)
            usleep(50'000);
        // If the ordinary unmount is refused because something still holds the folder, -z detaches
        // it lazily.
        if (fuse_mounted_ && quiet("fusermount3 -u '" + fuse_.string() + "'") != 0)
            quiet("fusermount3 -u -z '" + fuse_.string() + "'");
    }
    const fs::path& path() const override { return at_; }
    std::optional<std::uint64_t> sectors_written() const override { return std::nullopt; }

    bool make(std::uint64_t shown, std::uint64_t real, bool flips, std::uint64_t write_rate, std::string& why)
    {
        fs::create_directories(fuse_);
        fs::create_directories(at_);
        // Asked before anything is started, so that a machine without these tools gets a reason
        // naming them instead of a start that times out.
        if (quiet("/usr/bin/python3 -c 'import pyfuse3, trio'") != 0 || quiet("command -v fusermount3") != 0) {
            why = "the fake card needs python3-pyfuse3 and fuse3";
            return false;
        }
        // The trailing & lets the shell return at once while the card's process runs on. Its
        // output and errors both go to the log, which the message below points to.
        const std::string start = "/usr/bin/python3 " VLIRN_FAKE_CARD " '" + fuse_.string() + "' '" +
            (fuse_.parent_path() / "backing").string() + "' " + std::to_string(shown) + " " + std::to_string(real) +
            (flips ? " --flip" : "") + (write_rate ? " --rate " + std::to_string(write_rate) : "") + " >'" +
            log_.string() + "' 2>&1 &";
        std::system(start.c_str());
        // The card is ready once its file shows up; this waits at most 100 * 50 ms = 5 seconds.
        for (int wait = 0; wait < 100 && !fs::exists(fuse_ / "card"); ++wait)
            usleep(50'000);
        // Remembered in the object at once, so that the destructor unmounts the FUSE folder even
        // if a later step fails.
        fuse_mounted_ = fs::exists(fuse_ / "card");
        if (!fuse_mounted_) {
            why = "the fake card did not start (see " + log_.string() + ")";
            return false;
        }
        FILE* out = popen(("losetup -f --show '" + (fuse_ / "card").string() + "' 2>/dev/null").c_str(), "r");
        char line[256] = {};
        if (out && fgets(line, sizeof line, out))
            loop_ = std::string(line, strcspn(line, "\n"));
        if (out)
            pclose(out);
        // No backup superblocks and the journal near the start: the card must at least take
        // its own file system before the test fills it.
        if (loop_.empty() ||
            quiet("mkfs.ext4 -q -F -O sparse_super2 -J size=16,location=32M "
                  "-E num_backup_sb=0,lazy_itable_init=1,lazy_journal_init=1,nodiscard " +
                  loop_) != 0) {
            why = "cannot put ext4 on the fake card (needs a loop device)";
            return false;
        }
        return remount(why);
    }

    bool remount(std::string& why) override
    {
        unmount();
        // Only the file system is mounted anew; the loop device and the process behind it keep
        // running.
        mounted_ = quiet("mount " + loop_ + " '" + at_.string() + "'") == 0;
        if (!mounted_)
            why = "the fake card's file system does not mount";
        return mounted_;
    }

private:
    // Compares the backing file that sysfs names for the device with this card's own. When the
    // device has been let go, the file is gone or names something else, and the destructor stops
    // trying to detach it.
    bool holds_card() const
    {
        std::ifstream backing("/sys/block/" + fs::path(loop_).filename().string() + "/loop/backing_file");
        std::string file;
        return !loop_.empty() && std::getline(backing, file) && fs::path(file) == fuse_ / "card";
    }

    void unmount()
    {
        if (mounted_)
            unmount_patiently(at_);
        mounted_ = false;
    }

    fs::path fuse_, at_, log_;
    std::string loop_;
    bool fuse_mounted_ = false, mounted_ = false;
};

} // namespace

std::unique_ptr<Volume> Volume::fake_card(const fs::path& folder, std::uint64_t shown, std::uint64_t real, bool flips,
                                          std::string& why, std::uint64_t write_rate)
{
    if (geteuid() != 0) {
        why = "the fake card needs root (FUSE, a loop device, mount)";
        return nullptr;
    }
    auto card = std::make_unique<FakeCard>(folder);
    // On failure the return destroys `card`, whose destructor undoes the layers that were already
    // up.
    if (!card->make(shown, real, flips, write_rate, why))
        return nullptr;
    return card;
}

std::unique_ptr<Volume> Volume::mount(const std::string& kind, const fs::path& folder, std::string& why)
{
    if (geteuid() != 0) {
        why = "mounting a file system image needs root";
        return nullptr;
    }
    auto volume = std::make_unique<ImageVolume>(kind, folder);
    // As above, a volume made only in part is cleaned up by its destructor.
    if (!volume->make(why))
        return nullptr;
    return volume;
}

bool set_attribute(const fs::path& path, const std::string& name, const std::string& value, std::string& why)
{
    // Flag 0 creates the attribute or replaces one of that name.
    if (setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0)
        return true;
    why = "cannot set " + name + ": " + std::strerror(errno);
    return false;
}

std::optional<std::string> attribute(const fs::path& path, const std::string& name)
{
    // Room for values of up to 4,096 bytes. A longer one makes getxattr fail and gives nothing,
    // just like an attribute that is not there.
    std::string value(4096, '\0');
    const ssize_t size = getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (size < 0)
        return std::nullopt;
    value.resize(static_cast<std::size_t>(size));
    return value;
}

std::optional<Owner> owner_of(const fs::path& path)
{
    struct stat st;
    // lstat reports a link's own owner, matching the lchown in set_owner.
    if (lstat(path.c_str(), &st) != 0)
        return std::nullopt;
    return Owner{st.st_uid, st.st_gid};
}

bool set_owner(const fs::path& path, Owner owner, std::string& why)
{
    if (lchown(path.c_str(), owner.user, owner.group) == 0)
        return true;
    why = std::string("cannot change the owner (needs root): ") + std::strerror(errno);
    return false;
}

// A group that neither the ordinary user nor root belongs to.
Owner ordinary_user_in_a_foreign_group()
{
    return {ordinary_uid, 4242};
}

bool make_sparse_file(const fs::path& path, std::uint64_t size, std::uint64_t at, const std::string& data,
                      std::string& why)
{
    fs::create_directories(path.parent_path());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Setting the length first makes the whole emptied file one hole; pwrite then fills only the
    // blocks that `data` touches.
    const bool ok = fd >= 0 && ftruncate(fd, static_cast<off_t>(size)) == 0 &&
        pwrite(fd, data.data(), data.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(data.size());
    if (fd >= 0)
        close(fd);
    // Checks that holes were really kept. On 4 KiB blocks, a 1 MiB file with a few bytes of data
    // may take 4,096 bytes, well below 524,288. A 4 KiB file would take its full block and be
    // reported as false, so `size` must be much larger than a block.
    if (ok && allocated_bytes(path) < size / 2)
        return true;
    why = "this file system keeps no holes in files";
    return false;
}

std::uint64_t allocated_bytes(const fs::path& path)
{
    struct stat st;
    // st_blocks counts units of 512 bytes, whatever the file system's own block size. An entry
    // that cannot be looked at gives 0.
    return lstat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
}

std::int64_t creation_time(const fs::path&)
{
    // A fixed value without meaning; set_creation_time returns false here, so a caller that asks
    // it first does not compare this.
    return 0;
}

bool set_creation_time(const fs::path&, std::int64_t, std::string& why)
{
    why = "Linux lets no program set a file's creation time";
    return false;
}

std::string own_temporary_name(unsigned long process, const std::string& random_part)
{
    std::ifstream id("/proc/sys/kernel/random/boot_id");
    std::string boot;
    std::getline(id, boot);
    // Keeps the first 8 characters of the boot id, and fills up with zeros if it could not be
    // read. Process 1234 in a boot whose id starts with 3f2a9c1e gives ".vlirn-1234-3f2a9c1e-",
    // then the random part and ".part".
    boot.resize(8, '0');
    return ".vlirn-" + std::to_string(process) + "-" + boot + "-" + random_part + ".part";
}

unsigned long ended_process()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    // Collecting the child matters: until then it would remain as a zombie, and its number would
    // still look like a live process.
    waitpid(child, &status, 0);
    return static_cast<unsigned long>(child);
}

std::optional<unsigned long> running_process()
{
    // The parent serves as a process that runs and is not this one.
    return static_cast<unsigned long>(getppid());
}

bool killed_at(platform::Call call, const std::function<void()>& work, std::string& why)
{
    const pid_t child = fork();
    if (child < 0) {
        why = std::string("cannot start a child process: ") + std::strerror(errno);
        return false;
    }
    if (child == 0) {
        // Set only in the child, so the parent's hook is unchanged. SIGKILL cannot be caught, so
        // no destructor or handler gets to tidy up, just as in a real crash.
        platform::set_fault_hook([call](platform::Call made) {
            if (made == call)
                kill(getpid(), SIGKILL);
            return 0;
        });
        try {
            work();
        } catch (...) { }
        // Reached only if the chosen call did not come up, also when `work` threw. The child then
        // ends normally, which the parent reports as not killed.
        _exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
        why = "the child was not killed where it should have been";
        return false;
    }
    return true;
}

fs::path as_is(const fs::path& path)
{
    return path;
}

bool set_hidden(const fs::path&, std::string& why)
{
    why = "Linux has no Hidden mark: a leading dot hides a name, and a name is kept as it is";
    return false;
}

bool is_hidden(const fs::path& path)
{
    // Goes by the name alone, without touching the disk: ".trash" is hidden, "trash" is not.
    return path.filename().native().starts_with('.');
}

bool read_only_mark_refuses_writes()
{
    // Permission bits stand in for the mark here, and root is not bound by them.
    return !running_as_root();
}

std::unique_ptr<HeldOpen> HeldOpen::hold(const fs::path&, unsigned, std::string& why)
{
    why = "Linux has no share modes: a file another program holds open never refuses a move";
    return nullptr;
}

std::string drive_letter_of(const fs::path&)
{
    return {};
}

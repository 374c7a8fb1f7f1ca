// The file-system floor that truvel is measured against: the least work any
// program must do to move the same messages, done with bare system calls.
//
//   truvel-bench-floor read TREE    list net/ and every echo/<area>/, read
//                                   each file once, append it to
//                                   base/floor.out, delete it (except the
//                                   netmail listed in keep.lst, which a toss
//                                   leaves in place)
//   truvel-bench-floor write TREE   create every file listed in out.lst
//                                   ("path size" lines) with that many bytes

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void die(const std::string& what)
{
    std::fprintf(stderr, "truvel-bench-floor: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct Dir {
    DIR* d;
    explicit Dir(const std::string& path) : d(::opendir(path.c_str())) {}
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    ~Dir()
    {
        if (d)
            ::closedir(d);
    }
};

// Regular files of a directory, taken whole before any is touched.
std::vector<std::string> listFiles(const std::string& dir)
{
    std::vector<std::string> names;
    Dir d(dir);
    if (!d.d)
        return names;
    while (const dirent* e = ::readdir(d.d)) {
        if (e->d_name[0] == '.')
            continue;
        if (e->d_type == DT_REG)
            names.emplace_back(e->d_name);
        else if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::stat((dir + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                names.emplace_back(e->d_name);
        }
    }
    return names;
}

std::vector<std::string> areaDirs(const std::string& tree)
{
    std::vector<std::string> dirs{tree + "net/"};
    Dir d(tree + "echo");
    if (d.d)
        while (const dirent* e = ::readdir(d.d))
            if (e->d_name[0] != '.')
                dirs.push_back(tree + "echo/" + e->d_name + "/");
    return dirs;
}

int readFloor(const std::string& tree)
{
    std::unordered_set<std::string> keep;
    {
        std::ifstream in(tree + "keep.lst");
        for (std::string line; std::getline(in, line);)
            keep.insert(tree + line);
    }
    Fd out(::open((tree + "base/floor.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644));
    if (out.fd < 0)
        die("base/floor.out");
    std::vector<char> buf(1 << 16);
    long files = 0;
    for (const std::string& dir : areaDirs(tree)) {
        for (const std::string& name : listFiles(dir)) {
            const std::string path = dir + name;
            {
                Fd in(::open(path.c_str(), O_RDONLY));
                if (in.fd < 0)
                    die(path);
                for (;;) {
                    const ssize_t n = ::read(in.fd, buf.data(), buf.size());
                    if (n < 0)
                        die(path);
                    if (n == 0)
                        break;
                    if (::write(out.fd, buf.data(), static_cast<size_t>(n)) != n)
                        die("base/floor.out");
                }
            }
            if (!keep.contains(path) && ::unlink(path.c_str()) != 0)
                die(path);
            ++files;
        }
    }
    std::printf("%ld files read\n", files);
    return 0;
}

int writeFloor(const std::string& tree)
{
    std::ifstream in(tree + "out.lst");
    if (!in)
        die("out.lst");
    std::vector<char> buf(1 << 16, 'x');
    long files = 0;
    for (std::string line; std::getline(in, line);) {
        const auto blank = line.rfind(' ');
        if (blank == std::string::npos)
            continue;
        const std::string path = tree + line.substr(0, blank);
        const auto size = std::strtoul(line.c_str() + blank + 1, nullptr, 10);
        Fd f(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
        if (f.fd < 0)
            die(path);
        if (size > buf.size())
            buf.resize(size, 'x');
        if (::write(f.fd, buf.data(), size) != static_cast<ssize_t>(size))
            die(path);
        ++files;
    }
    std::printf("%ld files written\n", files);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: truvel-bench-floor read|write TREE\n");
        return 2;
    }
    std::string tree = argv[2];
    if (!tree.ends_with('/'))
        tree += '/';
    const std::string_view mode = argv[1];
    if (mode == "read")
        return readFloor(tree);
    if (mode == "write")
        return writeFloor(tree);
    std::fprintf(stderr, "usage: truvel-bench-floor read|write TREE\n");
    return 2;
}

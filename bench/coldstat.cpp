// A prototype to compare ways of telling the status of every name of a
// tree on a cold cache: a pool of threads calling fstatat, against the
// same pool handing each folder's statx calls to io_uring in batches. Not
// part of the program; built only when liburing is found.
//   coldstat threads N FOLDER
//   coldstat uring N DEPTH [KERNEL] FOLDER
// where a ring's statx calls run on at most KERNEL kernel workers (by
// default as many as io_uring starts: about one a call in flight).
// Prints the files, folders and total bytes, so that each way's figures
// can be checked against the others'.
#include <dirent.h>
#include <fcntl.h>
#include <liburing.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex lock;
std::condition_variable more;
std::vector<int> queue;  // open folders not yet read
int busy = 0;            // threads reading a folder
std::atomic<std::int64_t> files{0}, folders{0}, bytes{0};

bool Pop(int& fd) {
  std::unique_lock<std::mutex> hold(lock);
  for (;;) {
    if (!queue.empty()) {
      fd = queue.back();
      queue.pop_back();
      ++busy;
      return true;
    }
    if (busy == 0) {
      more.notify_all();
      return false;
    }
    more.wait(hold);
  }
}

void Finished(std::vector<int>& found) {
  std::lock_guard<std::mutex> hold(lock);
  queue.insert(queue.end(), found.begin(), found.end());
  --busy;
  more.notify_all();
  found.clear();
}

// The names of folder fd, NUL-separated, without "." and "..".
void ReadNames(int fd, std::vector<char>& buffer, std::string& names, std::vector<std::uint32_t>& at) {
  names.clear();
  at.clear();
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
    if (n <= 0) return;
    for (long pos = 0; pos < n;) {
      const auto* d = reinterpret_cast<const dirent64*>(buffer.data() + pos);
      pos += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      at.push_back(static_cast<std::uint32_t>(names.size()));
      names.append(name).push_back('\0');
    }
  }
}

void Count(int fd, const char* name, mode_t mode, std::int64_t size, std::vector<int>& found) {
  if (S_ISDIR(mode)) {
    folders.fetch_add(1, std::memory_order_relaxed);
    const int child = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child >= 0) found.push_back(child);
  } else {
    files.fetch_add(1, std::memory_order_relaxed);
    bytes.fetch_add(size, std::memory_order_relaxed);
  }
}

void ThreadWorker() {
  std::vector<char> buffer(64 * 1024);
  std::string names;
  std::vector<std::uint32_t> at;
  std::vector<int> found;
  int fd;
  while (Pop(fd)) {
    ReadNames(fd, buffer, names, at);
    for (const std::uint32_t a : at) {
      struct stat st;
      if (::fstatat(fd, names.c_str() + a, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        Count(fd, names.c_str() + a, st.st_mode, st.st_size, found);
      }
    }
    ::close(fd);
    Finished(found);
  }
}

void UringWorker(unsigned depth, unsigned kernel) {
  io_uring ring;
  const int failed = io_uring_queue_init(depth, &ring, 0);
  if (failed < 0) {
    std::fprintf(stderr, "coldstat: io_uring_queue_init: %s\n", std::strerror(-failed));
    std::exit(1);
  }
  unsigned most[2] = {kernel, kernel};  // bounded and unbounded workers
  if (kernel > 0 && io_uring_register_iowq_max_workers(&ring, most) < 0) {
    std::fprintf(stderr, "coldstat: io_uring_register_iowq_max_workers failed\n");
    std::exit(1);
  }
  std::vector<char> buffer(64 * 1024);
  std::string names;
  std::vector<std::uint32_t> at;
  std::vector<int> found;
  std::vector<struct statx> status(depth);
  int fd;
  while (Pop(fd)) {
    ReadNames(fd, buffer, names, at);
    for (std::size_t first = 0; first < at.size(); first += depth) {
      const std::size_t n = std::min<std::size_t>(depth, at.size() - first);
      for (std::size_t i = 0; i < n; ++i) {
        io_uring_sqe* sqe = io_uring_get_sqe(&ring);
        io_uring_prep_statx(sqe, fd, names.c_str() + at[first + i], AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_SIZE,
                            &status[i]);
        io_uring_sqe_set_data64(sqe, i);
      }
      io_uring_submit_and_wait(&ring, static_cast<unsigned>(n));
      for (std::size_t done = 0; done < n; ++done) {
        io_uring_cqe* cqe;
        if (io_uring_wait_cqe(&ring, &cqe) < 0) std::exit(1);
        const std::size_t i = io_uring_cqe_get_data64(cqe);
        if (cqe->res == 0) {
          Count(fd, names.c_str() + at[first + i], status[i].stx_mode, static_cast<std::int64_t>(status[i].stx_size),
                found);
        }
        io_uring_cqe_seen(&ring, cqe);
      }
    }
    ::close(fd);
    Finished(found);
  }
  io_uring_queue_exit(&ring);
}

}  // namespace

int main(int argc, char** argv) {
  const bool uring = (argc == 5 || argc == 6) && std::strcmp(argv[1], "uring") == 0;
  if (!(argc == 4 && std::strcmp(argv[1], "threads") == 0) && !uring) {
    std::fprintf(stderr, "usage: coldstat threads N FOLDER | coldstat uring N DEPTH [KERNEL] FOLDER\n");
    return 2;
  }
  const int n = std::atoi(argv[2]);
  const unsigned depth = uring ? static_cast<unsigned>(std::atoi(argv[3])) : 0;
  const unsigned kernel = argc == 6 ? static_cast<unsigned>(std::atoi(argv[4])) : 0;
  const int top = ::open(argv[argc - 1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (top < 0 || n < 1 || (uring && depth < 1)) return 2;
  queue.push_back(top);
  std::vector<std::thread> pool;
  for (int i = 0; i < n; ++i) {
    if (uring) {
      pool.emplace_back(UringWorker, depth, kernel);
    } else {
      pool.emplace_back(ThreadWorker);
    }
  }
  for (auto& t : pool) t.join();
  std::printf("files %lld folders %lld bytes %lld\n", static_cast<long long>(files.load()),
              static_cast<long long>(folders.load()), static_cast<long long>(bytes.load()));
  return 0;
}

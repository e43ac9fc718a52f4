// The one-thread serial limit of an install: for each listed file, one GET on a kept connection streamed
// through a Zstandard decoder and SHA-256 straight into a new file, then an fsync and a rename into
// place. Decoder, hash context and buffers serve every file. Nothing is kept for a resume and nothing
// is staged: what an install does beyond this is its own cost.
//   serial_limit BASE CA_FILE ENTRIES OUT      ENTRIES: lines "<name> <sha256>"
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Sink {
  ZSTD_DCtx* dctx;
  EVP_MD_CTX* md;
  std::vector<char> out;
  int fd = -1;
  bool failed = false;
};

size_t on_body(char* data, size_t, size_t n, void* p) {
  auto* s = static_cast<Sink*>(p);
  ZSTD_inBuffer in{data, n, 0};
  while (in.pos < in.size) {
    ZSTD_outBuffer out{s->out.data(), s->out.size(), 0};
    if (ZSTD_isError(ZSTD_decompressStream(s->dctx, &out, &in))) {
      s->failed = true;
      return 0;
    }
    EVP_DigestUpdate(s->md, s->out.data(), out.pos);
    for (size_t done = 0; done < out.pos;) {
      ssize_t w = ::write(s->fd, s->out.data() + done, out.pos - done);
      if (w <= 0) {
        s->failed = true;
        return 0;
      }
      done += static_cast<size_t>(w);
    }
  }
  return n;
}

std::string hex(const unsigned char* d, unsigned n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

void make_parents(const std::string& path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
    ::mkdir(path.substr(0, at).c_str(), 0755);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: serial_limit BASE CA_FILE ENTRIES OUT\n");
    return 2;
  }
  const std::string base = argv[1], out_dir = argv[4];
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_CAINFO, argv[2]);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  Sink sink{ZSTD_createDCtx(), EVP_MD_CTX_new(), std::vector<char>(ZSTD_DStreamOutSize())};
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  std::ifstream entries(argv[3]);
  std::string name, sha;
  while (entries >> name >> sha) {
    const std::string target = out_dir + "/" + name, temp = target + ".part";
    make_parents(target);
    sink.fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (sink.fd < 0) return 1;
    ZSTD_DCtx_reset(sink.dctx, ZSTD_reset_session_only);
    EVP_DigestInit_ex(sink.md, EVP_sha256(), nullptr);
    const std::string address = base + "/files/" + sha + ".zst";
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    if (curl_easy_perform(curl) != CURLE_OK || sink.failed) return 1;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(sink.md, digest, &len);
    if (hex(digest, len) != sha || ::fsync(sink.fd) != 0 || ::close(sink.fd) != 0) return 1;
    if (::rename(temp.c_str(), target.c_str()) != 0) return 1;
  }
  curl_easy_cleanup(curl);
  return 0;
}

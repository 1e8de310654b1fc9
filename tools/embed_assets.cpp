// Build step: compresses every file of the front-end build with Brotli into a sorted C++ table,
// embeds the scripts the host injects into every page with their CSP hashes, and the raw
// default window icon.
//
//   embed_assets --dist DIR --out FILE.cpp [--inject SCRIPT]... [--icon RAW_RGBA]
//
// The output is rewritten only when its content changes, so unchanged builds stay incremental.

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::string mime_for(const fs::path& path) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html"},    {".js", "text/javascript"},    {".mjs", "text/javascript"},
      {".css", "text/css"},      {".json", "application/json"}, {".map", "application/json"},
      {".svg", "image/svg+xml"}, {".png", "image/png"},         {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},  {".woff", "font/woff"},        {".wasm", "application/wasm"},
      {".txt", "text/plain"},    {".webp", "image/webp"},       {".jpg", "image/jpeg"}};
  auto it = types.find(path.extension().string());
  return it == types.end() ? "application/octet-stream" : it->second;
}

std::string brotli(const std::string& input) {
  size_t size = BrotliEncoderMaxCompressedSize(input.size());
  if (size == 0) size = input.size() + 1024;
  std::string output(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                             reinterpret_cast<const uint8_t*>(input.data()), &size,
                             reinterpret_cast<uint8_t*>(output.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  output.resize(size);
  return output;
}

// "'sha256-<base64>'" as a CSP source expression.
std::string csp_hash(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  unsigned char encoded[64];
  int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), length) + "'";
}

std::string bytes_literal(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() * 5 + 64);
  char buffer[8];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buffer, sizeof buffer, "%u,", static_cast<unsigned char>(bytes[i]));
    out += buffer;
    if (i % 32 == 31) out += '\n';
  }
  return out;
}

std::string string_literal(const std::string& text) {
  std::string out = "\"";
  char buffer[8];
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(buffer, sizeof buffer, "\\%03o", c);
      out += buffer;
    }
  }
  return out + "\"";
}

// Inline <script> bodies of a page (those without a src attribute).
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  static const std::regex pattern(R"(<script\b([^>]*)>([\s\S]*?)</script>)", std::regex::icase);
  for (auto it = std::sregex_iterator(html.begin(), html.end(), pattern); it != std::sregex_iterator(); ++it) {
    if ((*it)[1].str().find("src=") == std::string::npos && !(*it)[2].str().empty()) scripts.push_back((*it)[2]);
  }
  return scripts;
}

struct File {
  std::string path;
  std::string mime;
  std::string compressed;
  size_t size;
};

}  // namespace

int main(int argc, char** argv) {
  fs::path dist, out, icon;
  std::vector<fs::path> injected;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--dist")
      dist = argv[i + 1];
    else if (flag == "--out")
      out = argv[i + 1];
    else if (flag == "--inject")
      injected.emplace_back(argv[i + 1]);
    else if (flag == "--icon")
      icon = argv[i + 1];
    else {
      std::cerr << "embed_assets: unknown flag " << flag << "\n";
      return 2;
    }
  }
  if (out.empty()) {
    std::cerr << "usage: embed_assets --dist DIR --out FILE.cpp [--inject SCRIPT]... [--icon RAW]\n";
    return 2;
  }
  try {
    std::vector<File> files;
    std::vector<std::string> index_hashes;
    if (fs::is_directory(dist)) {
      for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        const auto relative = fs::relative(entry.path(), dist);
        if (*relative.begin() == ".vite") continue;  // build-tool bookkeeping, never served
        const std::string content = read_file(entry.path());
        files.push_back({"/" + relative.generic_string(), mime_for(entry.path()), brotli(content), content.size()});
        if (files.back().path == "/index.html") {
          for (const auto& script : inline_scripts(content)) index_hashes.push_back(csp_hash(script));
        }
      }
    } else {
      std::cerr << "embed_assets: warning: no front-end build at " << dist << "; embedding no files\n";
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });

    std::ostringstream code;
    code << "// Generated by tools/embed_assets.cpp. Do not edit.\n"
         << "#include \"embedded/generated.hpp\"\n\n"
         << "namespace dorvane_lib::generated {\nnamespace {\n\n";
    for (size_t i = 0; i < files.size(); ++i) {
      code << "const unsigned char file_" << i << "[] = {\n" << bytes_literal(files[i].compressed) << "};\n";
    }
    code << "\nconst embedded::EmbeddedFile files[] = {\n";
    for (size_t i = 0; i < files.size(); ++i) {
      code << "  {" << string_literal(files[i].path) << ", " << string_literal(files[i].mime) << ", file_" << i
           << ", sizeof file_" << i << ", " << files[i].size << "},\n";
    }
    if (files.empty()) code << "  {\"\", \"\", nullptr, 0, 0},\n";
    code << "};\n\n";

    std::vector<std::string> scripts;
    for (const auto& path : injected) scripts.push_back(read_file(path));
    code << "const std::string_view scripts[] = {\n";
    for (const auto& script : scripts)
      code << "  std::string_view(" << string_literal(script) << ", " << script.size() << "),\n";
    if (scripts.empty()) code << "  std::string_view(),\n";
    code << "};\n\nconst std::string_view script_hashes[] = {\n";
    for (const auto& script : scripts) code << "  " << string_literal(csp_hash(script)) << ",\n";
    if (scripts.empty()) code << "  std::string_view(),\n";
    code << "};\n\nconst std::string_view index_hashes[] = {\n";
    for (const auto& hash : index_hashes) code << "  " << string_literal(hash) << ",\n";
    if (index_hashes.empty()) code << "  std::string_view(),\n";
    code << "};\n\nconst embedded::PageHashes page_hashes[] = {\n"
         << "  {\"/index.html\", std::span<const std::string_view>(index_hashes, " << index_hashes.size() << ")},\n"
         << "};\n\n";

    const std::string icon_bytes = icon.empty() ? std::string() : read_file(icon);
    code << "const std::uint8_t icon[] = {\n"
         << bytes_literal(icon_bytes.empty() ? std::string(1, '\0') : icon_bytes) << "};\n\n}  // namespace\n\n"
         << "const embedded::EmbeddedAssets& embedded_assets() {\n"
         << "  static const embedded::EmbeddedAssets assets{\n"
         << "      std::span<const embedded::EmbeddedFile>(files, " << files.size() << "),\n"
         << "      std::span<const std::string_view>(script_hashes, " << scripts.size() << "),\n"
         << "      std::span<const embedded::PageHashes>(page_hashes, 1)};\n"
         << "  return assets;\n}\n\n"
         << "std::span<const std::string_view> injected_scripts() {\n"
         << "  return std::span<const std::string_view>(scripts, " << scripts.size() << ");\n}\n\n"
         << "std::span<const std::uint8_t> default_icon_rgba() {\n"
         << "  return std::span<const std::uint8_t>(icon, " << icon_bytes.size() << ");\n}\n\n"
         << "}  // namespace dorvane_lib::generated\n";

    const std::string text = code.str();
    if (fs::exists(out) && read_file(out) == text) return 0;
    fs::create_directories(out.parent_path());
    std::ofstream(out, std::ios::binary) << text;
  } catch (const std::exception& error) {
    std::cerr << "embed_assets: " << error.what() << "\n";
    return 1;
  }
  return 0;
}

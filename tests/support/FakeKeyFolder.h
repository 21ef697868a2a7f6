#pragma once
// A trusted-keys folder that hands on what a test put in it, without a file system.

#include "platform/TrustedKeyFolder.h"

#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::test {

class FakeKeyFolder final : public TrustedKeyFolder {
  public:
    explicit FakeKeyFolder(KeyFolderRead read) : read_(std::move(read)) {}
    std::string Where() const override { return "<keys>"; }
    KeyFolderRead ReadKeyFiles() const override { return read_; }

  private:
    KeyFolderRead read_;
};

// A present folder holding these key files, named "<keys>/k<n>.pub".
inline KeyFolderRead Keys(std::vector<std::string_view> texts) {
    KeyFolderRead read{.present = true};
    int n = 0;
    for (std::string_view text : texts) {
        read.files.push_back({"<keys>/k" + std::to_string(n++) + ".pub", std::string(text)});
    }
    return read;
}

} // namespace nimbrel::test

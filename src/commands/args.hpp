// Reading a command's named arguments out of its JSON payload. A missing key or a value of the wrong
// type gives one message naming the key and the command, followed by the JSON reader's description.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/host.hpp"

namespace brackmoor {

// Turns a channel argument of the payload into the Channel it names (null when it names none).
using ChannelResolver = std::function<std::shared_ptr<Channel>(const json& value)>;

class Args {
 public:
  Args(std::string command, json payload, ChannelResolver channels = {})
      : command_(std::move(command)), payload_(std::move(payload)), channels_(std::move(channels)) {}

  const std::string& command() const { return command_; }

  outcome<std::string> text(std::string_view key) const;
  // null or an absent key is none; "" is a given text.
  outcome<std::optional<std::string>> optional_text(std::string_view key) const;
  outcome<std::uint32_t> u32(std::string_view key) const;
  outcome<bool> boolean(std::string_view key) const;
  outcome<std::vector<std::string>> texts(std::string_view key) const;
  outcome<std::vector<std::uint8_t>> bytes(std::string_view key) const;
  outcome<std::shared_ptr<Channel>> channel(std::string_view key) const;
  // The raw value, for arguments whose own reader builds the description (a `Server`).
  outcome<json> value(std::string_view key) const;

  // "invalid args `key` for command `name`: description"
  failure error(std::string_view key, std::string_view description) const;

 private:
  const json* find(std::string_view key) const;

  std::string command_;
  json payload_;
  ChannelResolver channels_;
};

// The JSON reader's words for a value, e.g. `integer \`-1\``, `string "x"`, `null`.
std::string describe_json(const json& value);

}  // namespace brackmoor

#include "server/jsonrpc.h"

#include <exception>
#include <utility>
#include <vector>

namespace mirevo::server {
namespace {

using nlohmann::json;

// Builds the value as the parser reports it, refusing depth past the limit
// at the opening bracket, and keeps the spelling of a top-level numeric "id"
// so a large or fractional id goes back exactly as it came.
class LimitedBuilder final : public nlohmann::json_sax<json> {
 public:
  explicit LimitedBuilder(json& root) : root_(root) {}

  bool too_deep() const { return too_deep_; }
  const std::optional<std::string>& id_spelling() const { return id_spelling_; }

  bool null() override { return put(nullptr) != nullptr; }
  bool boolean(bool v) override { return put(v) != nullptr; }
  bool number_integer(number_integer_t v) override { return put(v) != nullptr; }
  bool number_unsigned(number_unsigned_t v) override { return put(v) != nullptr; }
  bool number_float(number_float_t v, const string_t& spelling) override {
    const bool is_id = at_top_level_id();
    if (!put(v)) return false;
    if (is_id) id_spelling_ = spelling;
    return true;
  }
  bool string(string_t& v) override { return put(std::move(v)) != nullptr; }
  bool binary(binary_t&) override { return false; }  // not produced by JSON text

  bool start_object(std::size_t) override { return open(json::value_t::object); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(json::value_t::array); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const json::exception&) override { return false; }

 private:
  bool at_top_level_id() const { return stack_.size() == 1 && stack_.back()->is_object() && key_ == "id"; }

  // Places a value where the parser is; returns where it landed. A pointer
  // to an element stays valid while it is on the stack: its parent gains no
  // element before it is closed.
  json* put(json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json* parent = stack_.back();
    if (parent->is_object()) {
      if (at_top_level_id()) id_spelling_.reset();  // a repeated "id" replaces the earlier one
      json& slot = (*parent)[key_];
      slot = std::move(v);
      return &slot;
    }
    parent->push_back(std::move(v));
    return &parent->back();
  }

  bool open(json::value_t kind) {
    if (stack_.size() >= static_cast<std::size_t>(kMaxJsonDepth)) {
      too_deep_ = true;
      return false;
    }
    json* v = put(json(kind));
    stack_.push_back(v);
    return true;
  }

  json& root_;
  std::vector<json*> stack_;
  std::string key_;
  std::optional<std::string> id_spelling_;
  bool too_deep_ = false;
};

std::string error_object(int code, std::string_view message) {
  return R"({"code":)" + std::to_string(code) + R"(,"message":)" + dump_line(json(std::string(message))) + "}";
}

constexpr std::string_view kResultHead = R"({"jsonrpc":"2.0","id":)";
constexpr std::string_view kResultMember = R"(,"result":)";


std::string error_line(const std::string& id, int code, std::string_view message) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":)" + error_object(code, message) + "}";
}

bool is_usable_id(const json& id) { return id.is_string() || id.is_number(); }

std::size_t _max_line_bytes = 0;

std::string id_text(const json& id, const std::optional<std::string>& spelling) {
  if (id.is_number_float() && spelling) return *spelling;
  return dump_line(id);
}

}  // namespace

std::string dump_line(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string dump_line(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The result may be megabytes: it is wrapped in place, not copied.
std::string result_line(std::string_view id, std::string result) {
  result.insert(0, std::string(kResultHead) + std::string(id) + std::string(kResultMember));
  result += '}';
  return result;
}

std::size_t result_line_overhead(std::string_view id) {
  return kResultHead.size() + id.size() + kResultMember.size() + 1 /* } */ + 1 /* \n */;
}

std::string rpc_error_line(int code, std::string_view message) { return error_line("null", code, message); }

void set_max_line_bytes(std::size_t bytes) { _max_line_bytes = bytes; }

std::optional<std::string> handle_rpc_line(std::string_view line, const MethodRouter& route) {
  std::string id = "null";
  bool notification = false;
  try {
    json msg;
    LimitedBuilder builder(msg);
    if (!json::sax_parse(line.data(), line.data() + line.size(), &builder)) {
      if (builder.too_deep())
        return rpc_error_line(kParseError,
                              "Parse error: nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
      return rpc_error_line(kParseError, "Parse error: not a valid JSON text in UTF-8");
    }

    if (msg.is_array()) return rpc_error_line(kInvalidRequest, "Invalid Request: batches are not supported");
    if (!msg.is_object()) return rpc_error_line(kInvalidRequest, "Invalid Request: not a JSON-RPC request object");

    const auto id_it = msg.find("id");
    const auto method_it = msg.find("method");
    const bool has_method = method_it != msg.end();
    if (id_it != msg.end() && is_usable_id(*id_it)) id = id_text(*id_it, builder.id_spelling());

    // We send no requests, so a response from the peer answers nothing of
    // ours; answering it would only invite a reply to the reply.
    if (!has_method && id_it != msg.end() && (msg.contains("result") != msg.contains("error"))) return std::nullopt;

    notification = has_method && method_it->is_string() && id_it == msg.end();

    // No answer that names this request could keep to the limit: it is
    // refused as one whose id cannot be used, and nothing runs.
    if (!notification && _max_line_bytes && result_line_overhead(id) + kAnswerRoom > _max_line_bytes)
      return rpc_error_line(kInvalidRequest, "Invalid Request: the id (" + std::to_string(id.size()) +
                                                 " bytes) is too long to be answered within the limit of " +
                                                 std::to_string(_max_line_bytes) + " bytes per line");

    const auto jsonrpc_it = msg.find("jsonrpc");
    if (jsonrpc_it == msg.end() || *jsonrpc_it != "2.0") {
      if (notification) return std::nullopt;
      return error_line(id, kInvalidRequest, "Invalid Request: \"jsonrpc\" must be \"2.0\"");
    }
    if (id_it != msg.end() && !is_usable_id(*id_it))
      return error_line(id, kInvalidRequest, "Invalid Request: \"id\" must be a string or a number");
    if (!has_method || !method_it->is_string())
      return error_line(id, kInvalidRequest, "Invalid Request: \"method\" must be a string");

    json params;  // null when absent
    if (const auto p = msg.find("params"); p != msg.end()) {
      if (!p->is_object() && !p->is_array()) {
        if (notification) return std::nullopt;
        return error_line(id, kInvalidRequest, "Invalid Request: \"params\" must be an object or an array");
      }
      params = std::move(*p);
    }

    const std::string method = method_it->get<std::string>();
    const std::string_view shown_id = notification ? std::string_view("null") : std::string_view(id);
    std::optional<RawJson> result = route(Call{method, params, shown_id, notification});
    if (notification || !result) return std::nullopt;
    if (_max_line_bytes && result->text.size() + result_line_overhead(id) > _max_line_bytes)
      return error_line(id, kInternalError,
                        "Internal error: the answer (" +
                            std::to_string(result->text.size() + result_line_overhead(id)) +
                            " bytes) is longer than the limit of " + std::to_string(_max_line_bytes) +
                            " bytes per line");
    return result_line(id, std::move(result->text));
  } catch (const RpcError& e) {
    if (notification) return std::nullopt;
    try {
      return error_line(id, e.code, e.what());
    } catch (...) {
      return std::nullopt;  // out of memory even for the error
    }
  } catch (...) {
    // Out of memory, or a method that failed in a way it did not mean to
    // show: the peer learns only that this request failed.
    if (notification) return std::nullopt;
    try {
      return error_line(id, kInternalError, "Internal error");
    } catch (...) {
      return std::nullopt;
    }
  }
}

}  // namespace mirevo::server

/*
 * Keeps one sealed JSON object per user for the page's first frame. remember_start_state merges
 * fields into it, start_state reads it back with fresh agent detections, and forget_start_state
 * removes the file. Reading goes file, then unprotect_secret, then JSON parse, and any failure on
 * that path counts as nothing remembered. Writing merges into the current contents, seals them,
 * makes the private folder, and then writes atomically.
 */
#include "agents/start_state.h"

#include <string>

#include "agents/catalog/catalog.h"
#include "agents/catalog/detect.h"
#include "agents/connect/files.h"

namespace larkspan::agents {
namespace {

using nlohmann::json;

// The page's own objects, by field: how large each may be as JSON.
struct PageField {
  std::string_view name;
  std::size_t max_bytes;
};
// Each limit applies to the object's compact dump(): a wallet whose JSON exceeds 16 KiB is not
// stored.
constexpr PageField page_fields[] = {
    {"wallet", 16 * 1024}, {"fastMode", 1024}, {"screen", 256 * 1024}};

std::string state_folder(platform::Platform& os) {
  return os.join(os.local_app_data_dir(), "com.larkspan.desktop");
}

std::string state_path(platform::Platform& os) { return os.join(state_folder(os), "start-state"); }

// What is remembered, or an empty object when nothing readable is.
json read_state(platform::Platform& os) {
  // Each step fails softly: a missing or oversized file, a value that does not unseal, or text
  // that does not parse to an object all give {}. Parsing with exceptions off returns a discarded
  // value, which is not an object.
  auto sealed = os.read_small_file(state_path(os), start_state_max_bytes);
  if (!sealed) return json::object();
  auto plain = os.unprotect_secret(*sealed);
  if (!plain) return json::object();
  json state = json::parse(*plain, nullptr, /*allow_exceptions=*/false);
  return state.is_object() ? state : json::object();
}

const std::string* string_of(const json& object, std::string_view key) {
  // Returns a pointer into the object, which stays valid only while the object is unchanged. It is
  // null when the key is absent or not a string.
  auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>()
                                                     : nullptr;
}

// The page's agent ids that name nothing but an agent, at most the cap.
json agent_ids(const json& value) {
  json ids = json::array();
  if (!value.is_array()) return ids;
  for (const json& id : value) {
    // The cap counts only kept ids. Non-strings and names that fail is_plain_name are skipped, so
    // 20 valid ids give the first 16.
    if (ids.size() == start_state_max_agents) break;
    if (id.is_string() && is_plain_name(id.get<std::string>())) ids.push_back(id);
  }
  return ids;
}

}  // namespace

Result<void> remember_start_state(platform::Platform& os, const json& fields) {
  if (!fields.is_object()) return Error{"the start state to remember is not an object"};
  json state = read_state(os);
  // A key that is not a string or is over 4096 bytes leaves the stored account as it was. The same
  // key again keeps the page's objects; a first or different key erases them before it is stored.
  if (const std::string* key = string_of(fields, "apiKey"); key && key->size() <= 4096) {
    const std::string* known = string_of(state, "apiKey");
    // The wallet figures, the fast-mode state and the screen were another account's.
    if (known == nullptr || *known != *key) {
      for (const PageField& field : page_fields) state.erase(field.name);
    }
    state["apiKey"] = *key;
  }
  if (const std::string* seal = string_of(fields, "apiKeySeal"); seal && seal->size() <= 4096) {
    state["apiKeySeal"] = *seal;
  }
  // A given agents value replaces the whole stored list after filtering; a non-array stores an
  // empty list.
  if (auto agents = fields.find("agents"); agents != fields.end())
    state["agents"] = agent_ids(*agents);
  // An object within its limit replaces the stored one, and null erases it. Any other value,
  // including an oversized object, leaves the stored one untouched.
  for (const PageField& field : page_fields) {
    auto given = fields.find(field.name);
    if (given == fields.end()) continue;
    if (given->is_object() && given->dump().size() <= field.max_bytes) {
      state[field.name] = *given;
    } else if (given->is_null()) {
      state.erase(field.name);
    }
  }

  // Sealing comes before the folder is made, so a failed seal changes nothing on disk.
  auto sealed = os.protect_secret(state.dump());
  if (!sealed) return sealed.error();
  const std::string folder = state_folder(os);
  if (auto made = os.create_private_directories(folder); !made) return made.error();
  return write_atomically(os, state_path(os), *sealed, owner_read_write,
                          platform::FileAccess::private_to_user);
}

Result<void> forget_start_state(platform::Platform& os) {
  const std::string path = state_path(os);
  // A missing file counts as success. The existence check and the removal are two separate steps.
  if (!os.exists(path)) return ok();
  return os.remove_file(path);
}

json start_state(platform::Platform& os, std::string_view service_url) {
  const json state = read_state(os);
  const std::string* key = string_of(state, "apiKey");
  const std::string* seal = string_of(state, "apiKeySeal");
  // The page gets null unless both the key and its seal are present, even when other fields were
  // kept.
  if (key == nullptr || seal == nullptr) return nullptr;
  json detections = json::object();
  // Ids are filtered again on read, so a hand-edited file still yields at most the cap of plain
  // names.
  const json ids = agent_ids(state.value("agents", json::array()));
  for (const json& id : ids) {
    const std::string agent_id = id.get<std::string>();
    detections[agent_id] = detect(os, agent_id, *key, service_url);
  }
  json out{{"apiKeySeal", *seal}, {"detections", std::move(detections)}};
  for (const PageField& field : page_fields) {
    // Only fields that are still objects are passed to the page; anything else in the file is left
    // out.
    if (auto kept = state.find(field.name); kept != state.end() && kept->is_object()) {
      out[field.name] = *kept;
    }
  }
  return out;
}

}  // namespace larkspan::agents

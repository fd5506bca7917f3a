// Data protection on Linux: one random wrapping key per user, kept in the user's secret
// store through the Secret Service (libsecret), seals the data with AES-256-GCM. The
// caller's entropy is the seal's additional authenticated data, so a blob opens only with
// the same wrapping key (the same user's keyring) and the same entropy.
//
// Blob layout: version byte 1, a fresh 12-byte IV, the ciphertext, the 16-byte tag.
//
// No call ever unlocks a collection or creates one: either could put a prompt on screen
// and block the caller. A store that is absent, unreachable or locked is "unavailable".
#include <libsecret/secret.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "src/os/os.h"

namespace lumorel::os {
namespace {

constexpr std::uint8_t kBlobVersion = 1;
constexpr std::size_t kIvSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kKeySize = 32;
constexpr const char* kIdentifier = "com.lumorel";
constexpr const char* kLabel = "Lumorel machine-key wrapping key";

using WrappingKey = std::array<std::uint8_t, kKeySize>;

const SecretSchema* wrapping_key_schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.lumorel.MachineKeyWrap";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
struct GObjectUnref {
    void operator()(void* o) const { g_object_unref(o); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, GObjectUnref>;

std::string message_of(GError* error, const char* fallback) {
    return error && error->message ? error->message : fallback;
}

GHashTable* wrapping_key_attributes() {
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("application"), const_cast<char*>(kIdentifier));
    return attributes;
}

std::string to_hex(const WrappingKey& key) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : key) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::optional<WrappingKey> from_hex(std::string_view text) {
    if (text.size() != kKeySize * 2) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    WrappingKey key{};
    for (std::size_t i = 0; i < kKeySize; ++i) {
        const int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        key[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return key;
}

// What the store holds for this user: the wrapping key, none yet, or a reason it cannot
// be used now.
struct Lookup {
    ProtectStatus status = ProtectStatus::failed;  // ok: `key` is set or `found` is false
    bool found = false;
    WrappingKey key{};
    std::string error;
};

Lookup find_wrapping_key(SecretService* service) {
    GError* raw = nullptr;
    GHashTable* attributes = wrapping_key_attributes();
    GList* items = secret_service_search_sync(service, wrapping_key_schema(), attributes,
                                              static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                              nullptr, &raw);
    g_hash_table_unref(attributes);
    ErrorPtr error(raw);
    if (error) return {ProtectStatus::unavailable, false, {}, message_of(error.get(), "search failed")};

    Lookup out{ProtectStatus::ok, false, {}, {}};
    bool locked = false, damaged = false;
    for (GList* it = items; it; it = it->next) {
        auto* item = static_cast<SecretItem*>(it->data);
        SecretValue* value = secret_item_get_secret(item);
        if (!value) {
            locked = true;
            continue;
        }
        gsize length = 0;
        const gchar* text = secret_value_get(value, &length);
        const auto key = from_hex(std::string_view(text, length));
        secret_value_unref(value);
        if (!key) {
            damaged = true;
            continue;
        }
        out.found = true;
        out.key = *key;
        break;
    }
    g_list_free_full(items, g_object_unref);
    if (out.found) return out;
    // An item that exists but cannot be read now must not be replaced by a second key.
    if (locked) return {ProtectStatus::unavailable, false, {}, "the wrapping key's collection is locked"};
    if (damaged) return {ProtectStatus::failed, false, {}, "the stored wrapping key is damaged"};
    return out;
}

// The default collection, when it exists and is unlocked (a new key goes there).
bool default_collection_usable(SecretService* service, std::string& why) {
    GError* raw = nullptr;
    ObjectPtr<SecretCollection> collection(
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    ErrorPtr error(raw);
    if (!collection) {
        why = error ? message_of(error.get(), "") : "no default collection";
        return false;
    }
    if (secret_collection_get_locked(collection.get())) {
        why = "the default collection is locked";
        return false;
    }
    return true;
}

// The session bus that a desktop session provides: its address in the environment, or the
// per-user bus in the runtime folder. Without either there is no session, and asking for
// one would start a private bus (with no keyring of the user's on it) that outlives us.
bool session_bus_exists() {
    if (const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime && g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS);
}

ObjectPtr<SecretService> connect(std::string& why) {
    if (!session_bus_exists()) {
        why = "no session bus";
        return nullptr;
    }
    GError* raw = nullptr;
    ObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw));
    ErrorPtr error(raw);
    if (!service) why = message_of(error.get(), "no secret service");
    return service;
}

// The wrapping key, made and stored when this user has none yet.
Lookup wrapping_key(bool create) {
    std::string why;
    auto service = connect(why);
    if (!service) return {ProtectStatus::unavailable, false, {}, why};
    Lookup found = find_wrapping_key(service.get());
    if (found.status != ProtectStatus::ok || found.found || !create) return found;

    if (!default_collection_usable(service.get(), why)) return {ProtectStatus::unavailable, false, {}, why};
    WrappingKey fresh{};
    if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1)
        return {ProtectStatus::failed, false, {}, "no random bytes"};
    const std::string hex = to_hex(fresh);
    SecretValue* value = secret_value_new(hex.c_str(), static_cast<gssize>(hex.size()), "text/plain");
    GHashTable* attributes = wrapping_key_attributes();
    GError* raw = nullptr;
    const gboolean stored = secret_service_store_sync(service.get(), wrapping_key_schema(), attributes,
                                                      SECRET_COLLECTION_DEFAULT, kLabel, value, nullptr, &raw);
    g_hash_table_unref(attributes);
    secret_value_unref(value);
    ErrorPtr error(raw);
    if (!stored) return {ProtectStatus::unavailable, false, {}, message_of(error.get(), "store failed")};
    // Read back: the key that is now in the store is the one to seal with.
    Lookup again = find_wrapping_key(service.get());
    if (again.status == ProtectStatus::ok && !again.found)
        return {ProtectStatus::failed, false, {}, "the stored wrapping key cannot be read back"};
    return again;
}

struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

ProtectResult failure(ProtectStatus status, std::string error) { return {status, {}, std::move(error)}; }

}  // namespace

ProtectResult protect_data(std::span<const std::uint8_t> plain, std::span<const std::uint8_t> entropy) {
    Lookup key = wrapping_key(true);
    if (key.status != ProtectStatus::ok) return failure(key.status, key.error);

    std::vector<std::uint8_t> blob(1 + kIvSize + plain.size() + kTagSize);
    blob[0] = kBlobVersion;
    std::uint8_t* iv = blob.data() + 1;
    std::uint8_t* body = iv + kIvSize;
    if (RAND_bytes(iv, static_cast<int>(kIvSize)) != 1) return failure(ProtectStatus::failed, "no random bytes");

    CipherCtx c;
    int n = 0, tail = 0;
    const bool sealed =
        c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kIvSize), nullptr) == 1 &&
        EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.key.data(), iv) == 1 &&
        (entropy.empty() ||
         EVP_EncryptUpdate(c.ctx, nullptr, &n, entropy.data(), static_cast<int>(entropy.size())) == 1) &&
        EVP_EncryptUpdate(c.ctx, body, &n, plain.data(), static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(c.ctx, body + n, &tail) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), body + plain.size()) == 1;
    OPENSSL_cleanse(key.key.data(), key.key.size());
    if (!sealed) return failure(ProtectStatus::failed, "sealing failed");
    return {ProtectStatus::ok, std::move(blob), {}};
}

ProtectResult unprotect_data(std::span<const std::uint8_t> blob, std::span<const std::uint8_t> entropy) {
    if (blob.size() < 1 + kIvSize + kTagSize || blob[0] != kBlobVersion)
        return failure(ProtectStatus::failed, "not a protected blob");
    Lookup key = wrapping_key(false);
    if (key.status != ProtectStatus::ok) return failure(key.status, key.error);
    if (!key.found) return failure(ProtectStatus::failed, "this user's secret store holds no wrapping key");

    const std::uint8_t* iv = blob.data() + 1;
    const std::uint8_t* body = iv + kIvSize;
    const std::size_t body_size = blob.size() - 1 - kIvSize - kTagSize;
    std::array<std::uint8_t, kTagSize> tag{};
    std::memcpy(tag.data(), body + body_size, kTagSize);
    std::vector<std::uint8_t> plain(body_size);

    CipherCtx c;
    int n = 0, tail = 0;
    const bool opened =
        c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kIvSize), nullptr) == 1 &&
        EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.key.data(), iv) == 1 &&
        (entropy.empty() ||
         EVP_DecryptUpdate(c.ctx, nullptr, &n, entropy.data(), static_cast<int>(entropy.size())) == 1) &&
        EVP_DecryptUpdate(c.ctx, plain.data(), &n, body, static_cast<int>(body_size)) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
        EVP_DecryptFinal_ex(c.ctx, plain.data() + n, &tail) == 1;
    OPENSSL_cleanse(key.key.data(), key.key.size());
    if (!opened) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return failure(ProtectStatus::failed, "the blob does not open with this user's key and entropy");
    }
    return {ProtectStatus::ok, std::move(plain), {}};
}

}  // namespace lumorel::os

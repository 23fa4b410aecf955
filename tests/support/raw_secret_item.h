#pragma once
// Stores an item the way another program might: raw bytes under the key's service and account, without
// our schema's name, in the default collection.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <string>
#include <string_view>

#include "openai/credential_store.h"

namespace mb::test {

inline void store_raw_secret_item(const std::string& account, std::string_view bytes) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(kCredentialService.data()));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
  GError* error = nullptr;
  secret_service_store_sync(nullptr, nullptr, attributes, SECRET_COLLECTION_DEFAULT, "raw", value, nullptr,
                            &error);
  EXPECT_EQ(error, nullptr) << (error ? error->message : "");
  if (error) g_error_free(error);
  secret_value_unref(value);
  g_hash_table_unref(attributes);
}

}  // namespace mb::test

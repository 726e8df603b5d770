// The credential-store slot of the shared record, on the desktop's Secret Service.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.hpp"
#include "signin_record.hpp"
#include "signin_secret.hpp"

namespace velun {

struct SigninContext;

struct VaultSlot {
    std::string service;
    std::string account;
};

VaultSlot default_vault_slot();

// The entry of one slot on a connected Secret Service. Failures carry the store's text.
class VaultEntry {
  public:
    VaultEntry(VaultEntry&&) noexcept;
    VaultEntry& operator=(VaultEntry&&) noexcept;
    ~VaultEntry();

    // The secret as UTF-8 text; none when no item exists for the slot.
    fw::Result<std::optional<SecretString>> get_secret() const;
    // Sets the secret, replacing an earlier one (creates the item when needed).
    fw::Status set_secret(std::string_view secret) const;
    // Deletes the item; false when there was none.
    fw::Result<bool> delete_item() const;

  private:
    struct Impl;
    explicit VaultEntry(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    friend fw::Result<VaultEntry> open_vault_entry(const VaultSlot& slot);
};

fw::Result<VaultEntry> open_vault_entry(const VaultSlot& slot);
fw::Status vault_store(const VaultSlot& slot, std::string_view secret);
// Success also when no item existed.
fw::Status vault_forget(const VaultSlot& slot);

// A valid record, none (absent or unusable), or the store's failure text.
fw::Result<std::optional<SharedRecord>> read_shared_record(const SigninContext& ctx);

}  // namespace velun

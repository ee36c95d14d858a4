#include "platform/dns_adapters.h"
#include "platform/dns_doh.h"
#include "platform/win32_util.h"

#include <iphlpapi.h>

#include <cstddef>
#include <cwchar>
#include <optional>

namespace tovarix {
namespace {

// Mirrors of netioapi.h's per-interface DNS settings (Windows SDK 10.0.20348),
// which mingw-w64's headers lack. Field order and types as Microsoft documents
// them; the layout is pinned below for x64, the only Windows build.
constexpr ULONG kDnsInterfaceSettingsVersion3 = 3;
constexpr ULONG64 kDnsSettingIpv6 = 0x0001;
constexpr int kDnsServerDohProperty = 1;  // DNS_SERVER_PROPERTY_TYPE

struct dnsDohServerSettings {
  PWSTR Template;
  ULONG64 Flags;
};

union dnsServerPropertyTypes {
  dnsDohServerSettings* DohSettings;
};

struct dnsServerProperty {
  ULONG Version;
  ULONG ServerIndex;
  int Type;  // DNS_SERVER_PROPERTY_TYPE, an enum
  dnsServerPropertyTypes Property;
};

struct dnsInterfaceSettings3 {
  ULONG Version;
  ULONG64 Flags;
  PWSTR Domain;
  PWSTR NameServer;
  PWSTR SearchList;
  ULONG RegistrationEnabled;
  ULONG RegisterAdapterName;
  ULONG EnableLLMNR;
  ULONG QueryAdapterName;
  PWSTR ProfileNameServer;
  ULONG DisableUnconstrainedQueries;
  PWSTR SupplementalSearchList;
  ULONG cServerProperties;
  dnsServerProperty* ServerProperties;
  ULONG cProfileServerProperties;
  dnsServerProperty* ProfileServerProperties;
};

static_assert(sizeof(dnsServerProperty) == 24 && offsetof(dnsServerProperty, Property) == 16);
static_assert(offsetof(dnsInterfaceSettings3, NameServer) == 24 &&
              offsetof(dnsInterfaceSettings3, ProfileNameServer) == 56);
static_assert(offsetof(dnsInterfaceSettings3, ServerProperties) == 88 && sizeof(dnsInterfaceSettings3) == 112);

using getSettingsFn = DWORD(WINAPI*)(GUID, dnsInterfaceSettings3*);
using freeSettingsFn = void(WINAPI*)(dnsInterfaceSettings3*);

constexpr ULONG kSkipAddresses = GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST;
constexpr wchar_t kWellKnownKey[] = L"SYSTEM\\CurrentControlSet\\Services\\Dnscache\\Parameters\\DohWellKnownServers";
constexpr DWORD kMaxKeyName = 256;           // the registry's own limit on a key name, with its NUL
constexpr DWORD kMaxTemplateBytes = 16384;   // far beyond any URL a server publishes

// Both calls exist from Windows 10 2004 on; the DoH properties of the
// version-3 settings from build 20348. Looked up at run time so that the
// program still starts where they are missing (older Windows, wine).
struct settingsCalls {
  getSettingsFn get = nullptr;
  freeSettingsFn release = nullptr;
};

template <typename Fn>
Fn procOf(HMODULE m, const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(m, name)));
}

settingsCalls loadSettingsCalls() {
  // Already loaded: the program links GetAdaptersAddresses from the same DLL.
  HMODULE m = GetModuleHandleW(L"iphlpapi.dll");
  if (!m) return {};
  settingsCalls c{procOf<getSettingsFn>(m, "GetInterfaceDnsSettings"),
                  procOf<freeSettingsFn>(m, "FreeInterfaceDnsSettings")};
  if (!c.get || !c.release) return {};
  return c;
}

std::string text(PCWSTR w) { return w ? win32::utf8(w) : std::string(); }

std::vector<indexedDoh> dohProperties(const dnsServerProperty* props, ULONG count) {
  std::vector<indexedDoh> out;
  for (ULONG i = 0; props && i < count; ++i) {
    const auto& p = props[i];
    if (p.Type != kDnsServerDohProperty || !p.Property.DohSettings) continue;
    out.push_back({p.ServerIndex, text(p.Property.DohSettings->Template), p.Property.DohSettings->Flags});
  }
  return out;
}

// One interface's settings for one address family; the call fills pointers
// that only FreeInterfaceDnsSettings may release.
void addInterface(std::vector<serverDoh>& out, const settingsCalls& calls, const GUID& guid, ULONG64 family) {
  dnsInterfaceSettings3 s{};
  s.Version = kDnsInterfaceSettingsVersion3;
  s.Flags = family;
  if (calls.get(guid, &s) != NO_ERROR) return;
  struct releaser {
    const settingsCalls& calls;
    dnsInterfaceSettings3& s;
    ~releaser() { calls.release(&s); }
  } owner{calls, s};
  const auto own = dohProperties(s.ServerProperties, s.cServerProperties);
  for (auto& e : interfaceDoh(text(s.NameServer), own)) out.push_back(std::move(e));
  const auto profile = dohProperties(s.ProfileServerProperties, s.cProfileServerProperties);
  for (auto& e : interfaceDoh(text(s.ProfileNameServer), profile)) out.push_back(std::move(e));
}

std::vector<serverDoh> interfaceSettings() {
  const settingsCalls calls = loadSettingsCalls();
  if (!calls.get) return {};
  auto buf = adapterQuery([](std::uint8_t* b, unsigned long* size) {
    return GetAdaptersAddresses(AF_UNSPEC, kSkipAddresses, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(b), size);
  });
  if (!buf) return {};
  std::vector<serverDoh> out;
  for (auto* ad = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buf->data()); ad; ad = ad->Next) {
    if (ad->OperStatus != IfOperStatusUp || ad->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    GUID guid;
    if (ConvertInterfaceLuidToGuid(&ad->Luid, &guid) != NO_ERROR) continue;
    // The documented query leaves Flags empty and answers for IPv4; the
    // IPv6 bit asks for the IPv6 servers. A system that refuses it just
    // gives nothing more.
    addInterface(out, calls, guid, 0);
    addInterface(out, calls, guid, kDnsSettingIpv6);
  }
  return out;
}

struct keyOwner {
  HKEY key = nullptr;
  ~keyOwner() {
    if (key) RegCloseKey(key);
  }
};

std::optional<std::string> templateOf(HKEY root, const wchar_t* server) {
  DWORD bytes = 0;
  if (RegGetValueW(root, server, L"Template", RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS ||
      bytes > kMaxTemplateBytes)
    return std::nullopt;
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegGetValueW(root, server, L"Template", RRF_RT_REG_SZ, nullptr, value.data(), &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  value.resize(std::wcslen(value.c_str()));
  return win32::utf8(value);
}

// Each subkey is named by a server address and holds that server's template.
std::vector<wellKnownDoh> wellKnownTemplates() {
  keyOwner root;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWellKnownKey, 0, KEY_READ, &root.key) != ERROR_SUCCESS) return {};
  std::vector<wellKnownDoh> out;
  for (DWORD i = 0;; ++i) {
    wchar_t name[kMaxKeyName];
    DWORD len = kMaxKeyName;
    const LONG rc = RegEnumKeyExW(root.key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_MORE_DATA) continue;  // a name too long to be an address
    if (rc != ERROR_SUCCESS) break;       // the end, or the key went away
    if (auto t = templateOf(root.key, name)) out.push_back({win32::utf8(std::wstring_view(name, len)), *t});
  }
  return out;
}

}  // namespace

dohSettings systemDohSettings() { return {interfaceSettings(), wellKnownTemplates()}; }

}  // namespace tovarix

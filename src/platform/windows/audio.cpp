// The machine's audio through Windows Core Audio: the device enumerator's active endpoints
// and console defaults, their friendly names from the property store, the endpoint volume,
// and the sessions of the endpoint's session manager with their simple volume. The default
// endpoint is switched through the system's audio policy configuration object. Each
// AudioSystem is one operation: it joins COM when opened and leaves it when destroyed.

#include "platform/audio.hpp"
#include "platform/bounded_audio.hpp"

// The Core Audio headers need windows.h before them.
// clang-format off
#include <windows.h>
#include <audiopolicy.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include <oleauto.h>
#include <propvarutil.h>
#include <wrl/client.h>
// clang-format on

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "core/text.hpp"
#include "platform/windows/system_error.hpp"

namespace ondra::platform {

namespace {

using Microsoft::WRL::ComPtr;

// The endpoint's friendly name ({A45C254E-DF1C-4EFD-8020-67D146A850E0}, 14).
const PROPERTYKEY kFriendlyName = {{0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};

// The audio policy configuration object has no published header. Only the method that makes
// an endpoint the default for a role is called: the eleventh after IUnknown's three. The ten
// before it are declared only to hold their places in the method table.
const CLSID kPolicyConfigClass = {0x870af99c, 0x171d, 0x4f9e, {0xaf, 0x0d, 0xe6, 0x3d, 0xf4, 0x0c, 0x2b, 0xc9}};
const IID kPolicyConfigInterface = {0xf8679f50, 0x850a, 0x41cf, {0x9c, 0x72, 0x43, 0x0f, 0x29, 0x02, 0x90, 0xc8}};

struct AudioPolicyConfig : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE place_1() = 0;
  virtual HRESULT STDMETHODCALLTYPE place_2() = 0;
  virtual HRESULT STDMETHODCALLTYPE place_3() = 0;
  virtual HRESULT STDMETHODCALLTYPE place_4() = 0;
  virtual HRESULT STDMETHODCALLTYPE place_5() = 0;
  virtual HRESULT STDMETHODCALLTYPE place_6() = 0;
  virtual HRESULT STDMETHODCALLTYPE place_7() = 0;
  virtual HRESULT STDMETHODCALLTYPE place_8() = 0;
  virtual HRESULT STDMETHODCALLTYPE place_9() = 0;
  virtual HRESULT STDMETHODCALLTYPE place_10() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDefaultEndpoint(PCWSTR endpoint_id, ERole role) = 0;
};

std::string hex_code(HRESULT code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
  return text;
}

// The description the failing call left on the thread, else the system's message for the code.
std::string failure_description(HRESULT code) {
  std::wstring description;
  IErrorInfo* info = nullptr;
  if (::GetErrorInfo(0, &info) == S_OK && info) {
    BSTR text = nullptr;
    if (SUCCEEDED(info->GetDescription(&text)) && text) description = text;
    ::SysFreeString(text);
    info->Release();
  }
  if (description.empty()) {
    wchar_t* text = nullptr;
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length && text) description.assign(text, length);
    if (text) ::LocalFree(text);
  }
  return std::string(core::trim(windows::narrow(description)));
}

// "<description> (0x8889000A)": a Win32 failure in the program's own words, another in the
// words Windows gives it, or the unknown text when Windows describes it with nothing.
std::string com_error_text(HRESULT code) {
  // Read whatever the call left on the thread even when unused, so that a later failure does
  // not take it for its own.
  const std::string description = failure_description(code);
  const auto unsigned_code = static_cast<std::uint32_t>(code);
  return core::coded_error_text(core::windows_failure(unsigned_code), unsigned_code, description);
}

// A call that succeeds without handing back its object fails with code 0.
HRESULT failure_code(HRESULT result) { return FAILED(result) ? result : S_OK; }

// A UTF-16 text that Windows allocated in task memory, freed whatever it holds.
core::Result<std::string> take_com_text(LPWSTR text) {
  if (!text) return core::fail("O Windows retornou um identificador de áudio vazio.");
  const std::u16string_view units(reinterpret_cast<const char16_t*>(text), std::wcslen(text));
  const bool valid = core::is_valid_utf16(units);
  std::string utf8 = valid ? core::utf16_to_utf8(units) : std::string();
  ::CoTaskMemFree(text);
  if (!valid) return core::fail("Não foi possível ler o texto do dispositivo: invalid utf-16: lone surrogate found");
  return utf8;
}

core::Result<std::string> endpoint_id(IMMDevice* device) {
  LPWSTR id = nullptr;
  if (const HRESULT read = device->GetId(&id); FAILED(read))
    return core::fail("Não foi possível ler o identificador do dispositivo: " + com_error_text(read));
  return take_com_text(id);
}

// None when the property store, the property or its conversion to text fails.
std::optional<std::string> friendly_name(IMMDevice* device) {
  ComPtr<IPropertyStore> store;
  if (FAILED(device->OpenPropertyStore(STGM_READ, &store)) || !store) return std::nullopt;
  PROPVARIANT value;
  ::PropVariantInit(&value);
  std::optional<std::string> name;
  LPWSTR text = nullptr;
  if (SUCCEEDED(store->GetValue(kFriendlyName, &value)) && SUCCEEDED(::PropVariantToStringAlloc(value, &text))) {
    if (auto taken = take_com_text(text)) name = std::move(*taken);
  }
  ::PropVariantClear(&value);
  return name;
}

std::optional<std::string> image_path_of(DWORD process_id) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (!process) return std::nullopt;
  wchar_t path[1024];
  DWORD length = 1024;
  const bool read = ::QueryFullProcessImageNameW(process, 0, path, &length) != FALSE;
  ::CloseHandle(process);
  if (!read) return std::nullopt;
  return std::string(core::trim(windows::narrow(std::wstring_view(path, length))));
}

// Nothing when the session lacks its volume or its control, or its volume cannot be read.
std::optional<AudioSessionInfo> read_audio_session(IAudioSessionControl* control) {
  ComPtr<ISimpleAudioVolume> volume;
  ComPtr<IAudioSessionControl2> described;
  if (FAILED(control->QueryInterface(IID_PPV_ARGS(&volume))) || !volume ||
      FAILED(control->QueryInterface(IID_PPV_ARGS(&described))) || !described)
    return std::nullopt;
  AudioSessionInfo session;
  if (FAILED(volume->GetMasterVolume(&session.volume))) return std::nullopt;
  BOOL muted = FALSE;
  session.muted = SUCCEEDED(volume->GetMute(&muted)) && muted;
  session.is_system_sounds = described->IsSystemSoundsSession() == S_OK;
  DWORD process_id = 0;
  if (FAILED(described->GetProcessId(&process_id))) process_id = 0;
  session.process_id = process_id;
  LPWSTR display_name = nullptr;
  if (SUCCEEDED(described->GetDisplayName(&display_name)))
    if (auto taken = take_com_text(display_name); taken && !taken->empty()) session.display_name = std::move(*taken);
  if (!session.is_system_sounds && process_id != 0) session.image_path = image_path_of(process_id);
  return session;
}

class CoreAudio final : public AudioSystem {
 public:
  ~CoreAudio() override {
    sessions_.clear();
    enumerator_.Reset();
    if (owns_com_) ::CoUninitialize();
  }

  core::Status open() override {
    if (enumerator_) return core::ok_status();
    const HRESULT joined = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // A thread already in the single-threaded apartment (the window's) works in it as it is.
    if (joined != RPC_E_CHANGED_MODE) {
      if (FAILED(joined)) return core::fail("Falha ao inicializar o Core Audio: " + hex_code(joined));
      owns_com_ = true;
    }
    const HRESULT created =
        ::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, IID_PPV_ARGS(&enumerator_));
    if (FAILED(created) || !enumerator_) {
      enumerator_.Reset();
      return core::fail("O Core Audio não está disponível: " + com_error_text(failure_code(created)));
    }
    return core::ok_status();
  }

  core::Result<AudioEndpointSet> endpoints(AudioDirection direction) override {
    if (!enumerator_) return not_open();
    const EDataFlow flow = data_flow(direction);
    ComPtr<IMMDeviceCollection> collection;
    const HRESULT listed = enumerator_->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &collection);
    if (FAILED(listed) || !collection)
      return core::fail("Não foi possível enumerar os dispositivos de áudio: " + com_error_text(failure_code(listed)));
    AudioEndpointSet set;
    set.default_id = default_endpoint_id(flow);
    UINT count = 0;
    if (const HRESULT counted = collection->GetCount(&count); FAILED(counted))
      return core::fail("Não foi possível contar os dispositivos de áudio: " + com_error_text(counted));
    for (UINT index = 0; index < count; ++index) {
      ComPtr<IMMDevice> device;
      const HRESULT item = collection->Item(index, &device);
      if (FAILED(item) || !device)
        return core::fail("Não foi possível ler um dispositivo de áudio: " + com_error_text(failure_code(item)));
      auto id = endpoint_id(device.Get());
      if (!id) return core::fail(id.error());
      set.endpoints.push_back({std::move(*id), friendly_name(device.Get())});
    }
    return set;
  }

  // Windows keeps a default per role; the endpoint becomes the default of all three.
  core::Status set_default_endpoint(AudioDirection, const std::string& id) override {
    constexpr std::string_view refused = "O Windows não permitiu alterar o dispositivo padrão: ";
    if (!enumerator_) return not_open();
    ComPtr<AudioPolicyConfig> policy;
    const HRESULT created = ::CoCreateInstance(kPolicyConfigClass, nullptr, CLSCTX_ALL, kPolicyConfigInterface,
                                               reinterpret_cast<void**>(policy.GetAddressOf()));
    if (FAILED(created) || !policy) return core::fail(std::string(refused) + com_error_text(failure_code(created)));
    const std::wstring wide_id = windows::wide(id);
    bool any_role = false;
    HRESULT last_failure = S_OK;
    for (ERole role : {eConsole, eMultimedia, eCommunications}) {
      const HRESULT set = policy->SetDefaultEndpoint(wide_id.c_str(), role);
      if (SUCCEEDED(set))
        any_role = true;
      else
        last_failure = set;
    }
    if (!any_role) return core::fail(std::string(refused) + com_error_text(last_failure));
    return core::ok_status();
  }

  core::Result<std::optional<MixerEndpoint>> find_output(const std::string& id) override {
    if (!enumerator_) return not_open();
    ComPtr<IMMDevice> device = device_by_id(id);
    if (!device) return std::optional<MixerEndpoint>();
    auto found = mixer_endpoint(device.Get());
    if (!found) return core::fail(found.error());
    return std::optional<MixerEndpoint>(std::move(*found));
  }

  core::Result<MixerEndpoint> default_output() override {
    if (!enumerator_) return not_open();
    ComPtr<IMMDevice> device;
    const HRESULT found = enumerator_->GetDefaultAudioEndpoint(eRender, eConsole, &device);
    if (FAILED(found) || !device) return core::fail(com_error_text(failure_code(found)));
    return mixer_endpoint(device.Get());
  }

  EndpointVolume endpoint_volume(const std::string& endpoint_id) override {
    auto control = endpoint_control(endpoint_id);
    if (!control) return {};
    EndpointVolume reading;
    float level = 0;
    if (SUCCEEDED((*control)->GetMasterVolumeLevelScalar(&level))) reading.volume = level;
    BOOL muted = FALSE;
    if (SUCCEEDED((*control)->GetMute(&muted))) reading.muted = muted != FALSE;
    return reading;
  }

  core::Status set_endpoint_volume(const std::string& endpoint_id, float volume) override {
    auto control = endpoint_control(endpoint_id);
    if (!control) return core::fail(control.error());
    return status_of((*control)->SetMasterVolumeLevelScalar(volume, nullptr));
  }

  core::Status set_endpoint_mute(const std::string& endpoint_id, bool muted) override {
    auto control = endpoint_control(endpoint_id);
    if (!control) return core::fail(control.error());
    return status_of((*control)->SetMute(muted ? TRUE : FALSE, nullptr));
  }

  core::Result<std::vector<AudioSessionInfo>> sessions(const std::string& endpoint_id) override {
    constexpr std::string_view unreadable = "O Windows não permitiu ler as sessões de áudio: ";
    constexpr std::string_view not_listed = "O Windows não permitiu enumerar as sessões de áudio: ";
    if (!enumerator_) return not_open();
    sessions_.clear();
    ComPtr<IMMDevice> device;
    HRESULT result = enumerator_->GetDevice(windows::wide(endpoint_id).c_str(), &device);
    if (FAILED(result) || !device) return core::fail(std::string(unreadable) + com_error_text(failure_code(result)));
    ComPtr<IAudioSessionManager2> manager;
    result = device->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr,
                              reinterpret_cast<void**>(manager.GetAddressOf()));
    if (FAILED(result) || !manager) return core::fail(std::string(unreadable) + com_error_text(failure_code(result)));
    ComPtr<IAudioSessionEnumerator> listed;
    result = manager->GetSessionEnumerator(&listed);
    if (FAILED(result) || !listed) return core::fail(std::string(not_listed) + com_error_text(failure_code(result)));
    int count = 0;
    if (result = listed->GetCount(&count); FAILED(result))
      return core::fail("O Windows não permitiu contar as sessões de áudio: " + com_error_text(result));
    std::vector<AudioSessionInfo> found;
    for (int index = 0; index < count; ++index) {
      ComPtr<IAudioSessionControl> control;
      if (FAILED(listed->GetSession(index, &control)) || !control) continue;
      auto session = read_audio_session(control.Get());
      if (!session) continue;
      session->handle = std::to_string(sessions_.size());
      sessions_.push_back(std::move(control));
      found.push_back(std::move(*session));
    }
    return found;
  }

  core::Status set_session_volume(const std::string& handle, float volume) override {
    auto control = session_volume(handle);
    if (!control) return core::fail(control.error());
    return status_of((*control)->SetMasterVolume(volume, nullptr));
  }

  core::Status set_session_mute(const std::string& handle, bool muted) override {
    auto control = session_volume(handle);
    if (!control) return core::fail(control.error());
    return status_of((*control)->SetMute(muted ? TRUE : FALSE, nullptr));
  }

 private:
  static EDataFlow data_flow(AudioDirection direction) {
    return direction == AudioDirection::output ? eRender : eCapture;
  }

  static core::Error not_open() { return core::fail(com_error_text(CO_E_NOTINITIALIZED)); }

  static core::Status status_of(HRESULT result) {
    if (FAILED(result)) return core::fail(com_error_text(result));
    return core::ok_status();
  }

  static core::Result<MixerEndpoint> mixer_endpoint(IMMDevice* device) {
    auto id = endpoint_id(device);
    if (!id) return core::fail(id.error());
    return MixerEndpoint{std::move(*id), friendly_name(device)};
  }

  // A failure here only means there is no default.
  std::optional<std::string> default_endpoint_id(EDataFlow flow) {
    ComPtr<IMMDevice> device;
    if (FAILED(enumerator_->GetDefaultAudioEndpoint(flow, eConsole, &device)) || !device) return std::nullopt;
    auto id = endpoint_id(device.Get());
    if (!id) return std::nullopt;
    return std::move(*id);
  }

  ComPtr<IMMDevice> device_by_id(const std::string& id) {
    ComPtr<IMMDevice> device;
    if (FAILED(enumerator_->GetDevice(windows::wide(id).c_str(), &device))) device.Reset();
    return device;
  }

  core::Result<ComPtr<IAudioEndpointVolume>> endpoint_control(const std::string& endpoint_id) {
    if (!enumerator_) return not_open();
    ComPtr<IMMDevice> device;
    HRESULT result = enumerator_->GetDevice(windows::wide(endpoint_id).c_str(), &device);
    if (FAILED(result) || !device) return core::fail(com_error_text(failure_code(result)));
    ComPtr<IAudioEndpointVolume> control;
    result = device->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr,
                              reinterpret_cast<void**>(control.GetAddressOf()));
    if (FAILED(result) || !control) return core::fail(com_error_text(failure_code(result)));
    return control;
  }

  // Handles are positions in the list that the last `sessions` read.
  core::Result<ComPtr<ISimpleAudioVolume>> session_volume(const std::string& handle) {
    char* end = nullptr;
    const unsigned long index = std::strtoul(handle.c_str(), &end, 10);
    if (handle.empty() || *end != '\0' || index >= sessions_.size()) return core::fail(com_error_text(E_INVALIDARG));
    ComPtr<ISimpleAudioVolume> volume;
    const HRESULT asked = sessions_[index]->QueryInterface(IID_PPV_ARGS(&volume));
    if (FAILED(asked) || !volume) return core::fail(com_error_text(FAILED(asked) ? asked : E_POINTER));
    return volume;
  }

  bool owns_com_ = false;
  ComPtr<IMMDeviceEnumerator> enumerator_;
  std::vector<ComPtr<IAudioSessionControl>> sessions_;
};

}  // namespace

// Core Audio's calls take no time limit, so each connection runs them on a thread of its own
// and a command waits for them only until its deadline.
std::unique_ptr<AudioSystem> open_machine_audio() {
  return bounded_audio_system(std::make_unique<CoreAudio>(),
                              "O Core Audio não está disponível: " + com_error_text(HRESULT_FROM_WIN32(ERROR_TIMEOUT)));
}

}  // namespace ondra::platform

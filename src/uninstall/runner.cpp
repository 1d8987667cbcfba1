/*
 * Takes a session out of the store by its token, turns the registered uninstall string into a
 * program and arguments, runs it, and stores the session again with fresh targets and a new
 * snapshot. A command refused by the checks, or one that does not start, puts the session back so
 * the same token can be used again. Between the checks and the final analysis come the optional
 * restore point, the uninstaller and the watch of its registry entry, in that order. The blocking
 * steps go through run_blocking, with the services shared by reference.
 */
#include "uninstall/runner.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <span>
#include <system_error>
#include <thread>

#include "core/child_process.hpp"
#include "core/files.hpp"
#include "core/os/batch_command_line.hpp"
#include "core/os/child_processes.hpp"
#include "core/runtime.hpp"

namespace ondra::uninstall {

namespace {

// Bounds the search for an unquoted path: one split into more than six tokens, that is with more
// than five spaces, is not found.
constexpr std::size_t kMostJoinedTokens = 6;

constexpr std::string_view kNoUninstallerText = "Este programa não declara um desinstalador. Use o Painel de Controle.";
constexpr std::string_view kInvalidCommandText = "O comando de desinstalação registrado é inválido";
constexpr std::string_view kUninstallerMissingText = "O caminho do desinstalador não existe mais neste computador.";
constexpr std::string_view kRunInterruptedText = "A execução do desinstalador foi interrompida";
constexpr std::string_view kRestorePointInterrupted = "A criação do ponto de restauração foi interrompida";
constexpr std::string_view kNotStartedText = "O desinstalador não pôde ser iniciado.";
constexpr std::string_view kEndedUnexpectedlyText = "O desinstalador foi encerrado de forma inesperada.";
constexpr std::string_view kTimedOutText =
    "O desinstalador continua em execução e o Ondra parou de aguardá-lo. Confira na tela se a remoção terminou.";
constexpr std::string_view kEntryStillListedText =
    "A janela do desinstalador fechou, mas o Windows ainda lista este programa. A limpeza de resíduos não foi "
    "recomendada.";
constexpr std::string_view kNoLongerRegisteredText = "O programa não está mais registrado; não há resíduos a analisar.";

bool is_bare_file_name(std::string_view token) { return token.find_first_of("\\/:") == std::string_view::npos; }

// With an error_code, exists does not throw for a path that cannot be queried; such a path counts
// as missing.
bool path_exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::path(path), error);
}

std::optional<std::string> existing_program(
    const std::string& candidate,
    const std::function<std::optional<std::string>(std::string_view)>& find_system_program) {
  if (is_bare_file_name(candidate)) return find_system_program(candidate);
  if (path_exists(candidate)) return candidate;
  return std::nullopt;
}

// The runner reports a start failure as the system's text, which ends in its code; the two
// common causes get the uninstaller's own words.
#ifdef _WIN32
constexpr int kMissingFileCodes[] = {2, 3, 15, 53, 67};
constexpr int kAccessDeniedCodes[] = {5, 10013};
#else
constexpr int kMissingFileCodes[] = {ENOENT, ENOTDIR};
constexpr int kAccessDeniedCodes[] = {EACCES, EPERM};
#endif

// Matches by text, since only the text of the failure arrives here: each code is turned into its
// message and the whole string must be equal. This holds only while the failures are worded by
// system_error_text too.
bool is_error_of(const std::string& error, std::span<const int> codes) {
  return std::any_of(codes.begin(), codes.end(), [&](int code) {
    return error == core::system_error_text(std::error_code(code, std::system_category()));
  });
}

std::string launch_failure_reason(const std::string& program, const std::string& error) {
  if (is_error_of(error, kMissingFileCodes))
    return "o arquivo '" + program + "' não existe mais (o instalador foi removido)";
  if (is_error_of(error, kAccessDeniedCodes)) return "o Windows exigiu elevação e o Ondra não está como administrador";
  return error;
}

std::string not_started_text(const std::string& program, const std::string& error) {
  return "Não foi possível executar " + program + ": " + launch_failure_reason(program, error);
}

core::HiddenCommand uninstaller_command(const std::string& program, const std::vector<std::string>& arguments) {
  return core::HiddenCommand{program, arguments, std::nullopt};
}

// An id that is not a registry location has nothing to watch and counts as removed. The key is
// read before the deadline is tested, so even a watch of zero length looks once.
bool wait_for_entry_removal(const UninstallerServices& services, const std::string& app_id) {
  const auto location = parse_registry_location(app_id);
  if (!location) return true;
  const auto deadline = core::monotonic_now() + services.timings.watch_entry_for;
  for (;;) {
    if (!registry_key_exists(services.registry, location->hive, location->path, location->view)) return true;
    if (core::monotonic_now() >= deadline) return false;
    std::this_thread::sleep_for(services.timings.watch_entry_every);
  }
}

// Works on its own copy of the last report and keeps the other fields; with both lists empty, a
// snapshot made from it is empty too.
ResidueReport no_longer_registered(ResidueReport previous) {
  previous.registry_keys.clear();
  previous.folders.clear();
  previous.skipped_reason = std::string(kNoLongerRegisteredText);
  return previous;
}

}  // namespace

ResolvedUninstaller resolve_uninstaller_program(
    const SplitCommand& command,
    const std::function<std::optional<std::string>(std::string_view)>& find_system_program) {
  if (auto program = existing_program(command.program, find_system_program)) return {program, command.arguments};
  std::vector<std::string> tokens{command.program};
  tokens.insert(tokens.end(), command.arguments.begin(), command.arguments.end());
  std::string joined = command.program;
  for (std::size_t count = 2; count <= std::min(tokens.size(), kMostJoinedTokens); ++count) {
    joined += " " + tokens[count - 1];
    if (auto program = existing_program(joined, find_system_program))
      return {program, std::vector<std::string>(tokens.begin() + static_cast<std::ptrdiff_t>(count), tokens.end())};
  }
  return {std::nullopt, {}};
}

std::vector<std::string> uninstaller_exit_messages(std::int32_t exit_code) {
  // Compared unsigned because a code such as 0xC000007B is negative in an int32_t (-1073741701)
  // and the labels hold the unsigned value. The default text still shows the signed number.
  switch (static_cast<std::uint32_t>(exit_code)) {
    case 0:
      return {"O desinstalador terminou com sucesso"};
    case 1602:
      return {"O usuário cancelou a desinstalação"};
    case 1603:
    case 1618:
    case 1619:
      return {
          "O Windows Installer falhou (código " + std::to_string(exit_code) + ")",
          "O fabricante pode exigir a versão anterior do produto instalada ou o cancelamento do reinício pendente."};
    case 1605:
      return {"O produto não está instalado segundo o Windows Installer"};
    case 3010:
      return {"O produto foi removido, mas o Windows precisa reiniciar para concluir"};
    case 0xC000007Bu:
    case 0xC0000139u:
      return {"O desinstalador é de uma arquitetura diferente da deste computador"};
    case 0xC0000135u:
      return {"Falta um componente do Windows para executar o desinstalador"};
    default:
      return {"O desinstalador terminou com código " + std::to_string(exit_code)};
  }
}

UninstallerOutcome run_uninstaller_and_wait(const UninstallerServices& services, const std::string& program,
                                            const std::vector<std::string>& arguments, core::Instant start,
                                            const std::string& app_id) {
  UninstallerOutcome outcome;
  const auto spent = std::chrono::milliseconds(core::elapsed_ms(start));
  // The time since `start` comes off the limit: of 15 minutes, 2 s already spent leave 898 s. Once
  // the limit is used up, the wait is held at 0 instead of going negative.
  const auto remaining = std::max(services.timings.give_up_after - spent, std::chrono::milliseconds(0));
  // In its own window with the user's answers; only the process is watched, so a helper it
  // leaves running does not hold the answer back, and at the limit it is left running.
  const auto run = core::run_visible(uninstaller_command(program, arguments), remaining, services.timings.poll_every);
  // Only this return leaves `started` false, which tells run_app_uninstaller to put the session
  // back and report the note.
  if (!run) {
    outcome.note = not_started_text(program, run.error());
    return outcome;
  }
  outcome.started = true;
  // Returns without watching the entry, so entry_removed stays false here without the registry
  // having been read.
  if (run->timed_out) {
    outcome.timed_out = true;
    outcome.messages = {std::string(kTimedOutText)};
    return outcome;
  }
  if (!run->exit_code) {
    outcome.note = std::string(kEndedUnexpectedlyText);
    return outcome;
  }
  outcome.exit_code = static_cast<std::int32_t>(*run->exit_code);
  outcome.messages = uninstaller_exit_messages(*outcome.exit_code);
  // The entry is watched after any exit code, so a cancelled run whose entry is still there waits
  // out the whole watch before it answers.
  outcome.entry_removed = wait_for_entry_removal(services, app_id);
  if (!outcome.entry_removed) outcome.note = std::string(kEntryStillListedText);
  return outcome;
}

core::Result<UninstallRunResult> run_app_uninstaller(UninstallerServices& services, const std::string& token,
                                                     bool create_restore_point) {
  // Taking removes the session, so a second run with the same token finds none while this one
  // works.
  auto taken = services.sessions.take(token);
  if (!taken) return core::fail(std::string(kSessionExpiredText));
  UninstallSession session = std::move(*taken);
  // Moves the session away, so nothing may use `session` after a call; each caller returns at
  // once. The insertion also restarts the session's lifetime.
  auto put_back = [&](std::string_view error) {
    services.sessions.insert(std::move(session), core::monotonic_now());
    return core::fail(std::string(error));
  };

  // Every check of the command comes before the restore point, so a refused command leaves
  // no change on the machine.
  if (!session.targets.uninstall_string) return put_back(kNoUninstallerText);
  auto split = split_command_line(*session.targets.uninstall_string);
  if (!split) return put_back(kInvalidCommandText);
  // Run directly, a batch file would read its arguments as cmd.exe splits them. Where the two
  // readings disagree on the quotes, the program's reading stays and the launch check refuses
  // the quote left inside an argument.
  if (core::os::is_batch_file(split->program))
    if (auto batch_arguments = split_batch_arguments(*session.targets.uninstall_string))
      split->arguments = std::move(*batch_arguments);
  const auto resolved = resolve_uninstaller_program(*split, services.find_system_program);
  if (!resolved.program) return put_back(kUninstallerMissingText);
  // A command the system would refuse to start (a batch file's argument that cmd.exe would
  // run as a command of its own) is refused here in the same words as at the start.
  if (const auto launchable = core::os::check_launch(uninstaller_command(*resolved.program, resolved.arguments));
      !launchable)
    return put_back(not_started_text(*resolved.program, launchable.error()));

  std::optional<RestorePointResult> restore_point;
  // A point that could not be made does not stop the uninstaller: its reason travels in the
  // result's restore_point. Only an interrupted job ends the run here.
  if (create_restore_point) {
    const std::string description = "Ondra antes de desinstalar " + session.targets.display_name;
    // The qualified name in the job is needed because the bool parameter create_restore_point
    // hides the function of that name.
    auto made = core::run_blocking(
        [&services, description] { return uninstall::create_restore_point(services.restore_points, description); });
    if (!made) return core::fail(std::string(kRestorePointInterrupted));
    restore_point = std::move(*made);
  }

  // Taken after the restore point, so the time spent making and confirming it does not shorten the
  // uninstaller's limit.
  const core::Instant start = core::monotonic_now();
  auto outcome = core::run_blocking([&services, &resolved, start, &session] {
    return run_uninstaller_and_wait(services, *resolved.program, resolved.arguments, start, session.app_id);
  });
  if (!outcome) return core::fail(std::string(kRunInterruptedText));
  if (!outcome->started) return put_back(outcome->note.value_or(std::string(kNotStartedText)));

  // The cached list may date from before the uninstaller ran, so it is emptied before
  // find_installed_app looks the program up again.
  services.installed.clear();
  auto reanalysed = core::run_blocking([&services, &session]() -> std::optional<ResidueReport> {
    auto app = find_installed_app(services.registry, services.installed, session.app_id);
    if (!app) return std::nullopt;
    return analyze_residue(services.registry, *app, services.residue);
  });
  // The outer value is missing when the job was interrupted, the inner one when the program is no
  // longer found. In both cases the old targets are emptied instead of being offered again.
  ResidueReport targets = reanalysed && *reanalysed ? std::move(**reanalysed) : no_longer_registered(session.targets);
  auto snapshot = core::run_blocking(
      [&services, targets] { return snapshot_residue_targets(services.registry, services.residue, targets); });

  UninstallRunResult result;
  result.exit_code = outcome->exit_code;
  result.timed_out = outcome->timed_out;
  result.entry_removed = outcome->entry_removed;
  result.detection_note = outcome->note;
  result.messages = outcome->messages;
  result.restore_point = std::move(restore_point);
  result.targets = targets;

  session.targets = std::move(targets);
  // Without a snapshot the session is still stored, with nothing recorded to compare a folder or
  // key against.
  session.snapshot = snapshot ? std::move(*snapshot) : ResidueSnapshot{};
  services.sessions.insert(std::move(session), core::monotonic_now());
  result.finished_at_unix_ms = core::now_unix_ms();
  return result;
}

}  // namespace ondra::uninstall

// The test peers themselves: OpenSSH's own client logs in to the sshd fixture with a key and
// through the agent fixture, so a failure elsewhere is ours and not the fixture's.
#include <gtest/gtest.h>

#include "ssh_peers.hpp"

namespace brackmoor::test {
namespace {

std::vector<std::string> ssh_argv(const SshServer& server, std::vector<std::string> extra, const std::string& command) {
  std::vector<std::string> argv{"ssh", "-F", "/dev/null", "-o", "BatchMode=yes", "-o",
                                "UserKnownHostsFile=" + server.known_hosts_file().string(), "-o",
                                "StrictHostKeyChecking=yes", "-p", std::to_string(server.port())};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(test_user().name + "@127.0.0.1");
  argv.push_back(command);
  return argv;
}

TEST(SshPeers, OpenSshClientLogsInWithKeyAndAgent) {
  SshServer server;
  std::string out;
  EXPECT_EQ(run_program(ssh_argv(server, {"-i", server.keys().ed25519.string(), "-o", "IdentitiesOnly=yes"},
                                 "echo $USER"),
                        &out),
            0)
      << out << server.log();
  EXPECT_NE(out.find(test_user().name), std::string::npos);

  SshAgent agent;
  agent.add(server.keys().encrypted, server.keys().passphrase);
  EXPECT_EQ(run_program(ssh_argv(server, {}, "true"), &out, {{"SSH_AUTH_SOCK", agent.socket().string()}}), 0) << out;
}

TEST(SshPeers, ShellModeServerHasNoSftp) {
  SshServer server(SshServer::Options{.sftp = false});
  std::string out;
  auto argv = ssh_argv(server, {"-i", server.keys().ed25519.string(), "-s"}, "sftp");
  EXPECT_NE(run_program(argv, &out, {}, ""), 0);
}

}  // namespace
}  // namespace brackmoor::test

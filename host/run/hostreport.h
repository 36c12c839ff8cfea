/*
** hostreport.h - everything a run tells the user: the host's own lines and
** the command's messages, printed, or collected (with the command's result
** table) for the one JSON document that commands/hostresult.h writes.
*/
#ifndef QEX_HOST_HOSTREPORT_H
#define QEX_HOST_HOSTREPORT_H

#include <string>
#include <utility>
#include <vector>

namespace qexcliapp {

enum class OutputFormat { TEXT, JSON };

struct ShownMessage {
  std::string id;  /* "QEXA006I"; empty for the host's own lines */
  char severity = 'E';
  std::string text;
};

class HostReport {
 public:
  /* Text output until told otherwise. */
  HostReport() = default;
  ~HostReport();
  HostReport(const HostReport &) = delete;
  HostReport &operator=(const HostReport &) = delete;

  /* JSON collects the command's messages instead of printing them; so does
  ** text with collectText, for a caller that sums each run up itself. */
  void SetFormat(OutputFormat format, bool collectText = false);
  OutputFormat format() const { return format_; }

  /* A line of the host itself on standard error ("qexcli: ..."). */
  void Error(const std::string &text) { Host('E', text); }
  void Warning(const std::string &text) { Host('W', text); }
  void Note(const std::string &text) { Host('I', text); }
  /* A result line on standard output in text mode. */
  void Result(const std::string &text);
  /* A result line on standard output in text mode, also while the
  ** messages are collected (a list's dry run shows each node's plan). */
  void Show(const std::string &text);

  /* Messages of the command with these ids are neither shown nor
  ** collected until told otherwise (a dry run's progress and success
  ** lines, which would claim what did not happen).  Empty: none. */
  void HoldBack(std::vector<std::string> ids);

  /* Where stdout-bound text of the command is held in JSON mode. */
  void Collect(const char *id, char severity, const char *text);
  /* What the message sink hands over: held back, collected, or shown. */
  void Received(const char *id, char severity, const char *text);
  /* Where the command's result table is held in JSON mode. */
  void CollectTable(const char *const *headings, int columns, const char *const *cells,
                    int rows);

  /* A named value of a command the host runs itself ("server", "user"),
  ** for the JSON document; the text output shows its own lines. */
  void Field(const std::string &name, const std::string &value) {
    fields_.emplace_back(name, value);
  }
  const std::vector<std::pair<std::string, std::string>> &fields() const { return fields_; }

  /* Whether the command showed a result table, and its rows (heading,
  ** value per cell) as collected in JSON mode. */
  bool tableShown() const { return tableShown_; }
  const std::vector<std::vector<std::pair<std::string, std::string>>> &table() const {
    return table_;
  }

  /* The messages collected since the last ForgetMessages(). */
  const std::vector<ShownMessage> &messages() const { return messages_; }
  /* Starts the next run of a process that runs several. */
  void ForgetMessages() { messages_.clear(); }

 private:
  void Host(char severity, const std::string &text);
  bool collecting() const { return format_ == OutputFormat::JSON || collectText_; }
  void InstallSinks();
  bool HeldBack(const char *id) const;

  OutputFormat format_ = OutputFormat::TEXT;
  bool collectText_ = false;
  std::vector<ShownMessage> messages_;
  std::vector<std::string> heldBack_;
  std::vector<std::pair<std::string, std::string>> fields_;
  bool tableShown_ = false;
  std::vector<std::vector<std::pair<std::string, std::string>>> table_; /* heading, value per cell */
};

/* The one report of this process. */
HostReport &Report();

}  // namespace qexcliapp

#endif  // QEX_HOST_HOSTREPORT_H

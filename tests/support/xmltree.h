/*
** xmltree.h - a small tree of a whole XML document, for tests that look at
** what an envelope says rather than how it is written.
*/
#ifndef TESTS_SUPPORT_XMLTREE_H
#define TESTS_SUPPORT_XMLTREE_H

#include <memory>
#include <string>
#include <vector>

namespace xmltree {

struct Node {
  std::string uri; /* empty for no namespace */
  std::string name;
  /* (namespace URI, local name, value); namespace declarations left out. */
  struct Attribute {
    std::string uri, name, value;
  };
  std::vector<Attribute> attributes;
  std::vector<std::unique_ptr<Node>> children;
  std::string content; /* all text inside, in document order */

  /* First element child with that namespace (empty: none) and name. */
  const Node *child(const std::string &ns, const std::string &local) const;
  /* The attribute's value, empty when absent. */
  std::string attribute(const std::string &ns, const std::string &local) const;
  bool is(const std::string &ns, const std::string &local) const {
    return uri == ns && name == local;
  }
};

/* The document's root, or null when text is no well-formed document. */
std::unique_ptr<Node> parse(const std::string &text);

}  // namespace xmltree

#endif /* TESTS_SUPPORT_XMLTREE_H */

/*
** xmltree.cpp - builds the tests' document tree from expat's events.
*/
#include "xmltree.h"

#include <expat.h>

#include <cstring>

namespace xmltree {

namespace {

// Expat puts this between a namespace URI and a local name; no XML name can hold a newline, so the
// last one is the divider.
constexpr char kDivider = '\n';

// "urn:a\nBody" gives URI "urn:a" and local name "Body"; a name without a divider has no
// namespace.
void split(const char *name, std::string *uri, std::string *local) {
  const char *divider = std::strrchr(name, kDivider);
  if (divider == nullptr) {
    uri->clear();
    *local = name;
    return;
  }
  uri->assign(name, static_cast<size_t>(divider - name));
  *local = divider + 1;
}

struct Builder {
  std::unique_ptr<Node> root;
  // Path from the root to the innermost open element; the tree owns the nodes, and these pointers
  // survive growth of a children vector because each node has its own heap allocation.
  std::vector<Node *> open;
};

void XMLCALL start(void *data, const char *name, const char **pairs) {
  Builder *b = static_cast<Builder *>(data);
  auto node = std::make_unique<Node>();
  split(name, &node->uri, &node->name);
  for (size_t i = 0; pairs[i] != nullptr; i += 2) {
    Node::Attribute a;
    split(pairs[i], &a.uri, &a.name);
    a.value = pairs[i + 1];
    node->attributes.push_back(a);
  }
  // Taken before the move below empties node.
  Node *raw = node.get();
  if (b->open.empty()) {
    b->root = std::move(node);
  } else {
    b->open.back()->children.push_back(std::move(node));
  }
  b->open.push_back(raw);
}

void XMLCALL end(void *data, const char *) { static_cast<Builder *>(data)->open.pop_back(); }

void XMLCALL characters(void *data, const char *s, int len) {
  // Every open ancestor gets the text, so <a>x<b>y</b></a> leaves "xy" in a and "y" in b;
  // appending also joins text that expat delivers in pieces.
  for (Node *n : static_cast<Builder *>(data)->open) n->content.append(s, static_cast<size_t>(len));
}

}  // namespace

const Node *Node::child(const std::string &ns, const std::string &local) const {
  for (const auto &c : children) {
    if (c->is(ns, local)) return c.get();
  }
  return nullptr;
}

std::string Node::attribute(const std::string &ns, const std::string &local) const {
  for (const Attribute &a : attributes) {
    if (a.uri == ns && a.name == local) return a.value;
  }
  return std::string();
}

std::unique_ptr<Node> parse(const std::string &text) {
  XML_Parser p = XML_ParserCreateNS(nullptr, kDivider);
  if (p == nullptr) return nullptr;
  Builder b;
  XML_SetUserData(p, &b);
  XML_SetElementHandler(p, start, end);
  XML_SetCharacterDataHandler(p, characters);
  // XML_TRUE marks the input as complete, so empty or truncated text fails.
  bool ok = XML_Parse(p, text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(p);
  if (!ok) return nullptr;
  return std::move(b.root);
}

}  // namespace xmltree

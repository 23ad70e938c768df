// A lilv node that frees itself, for the programs that read the bundle
// through lilv.
#pragma once

#include <lilv/lilv.h>

namespace quorvel {

struct Node {
    LilvNode* node;
    explicit Node(LilvNode* n) : node(n) {}
    ~Node() { lilv_node_free(node); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    operator const LilvNode*() const { return node; }
    explicit operator bool() const { return node != nullptr; }
};

}  // namespace quorvel

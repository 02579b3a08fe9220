/*
 * Implements an owning tree of plain nodes: a parent keeps raw pointers to its children in order,
 * and deleting a node deletes the subtree below it. The current node is recorded in the topmost
 * node only, reached by climbing the parent links.
 */
#include "TaskNode.h"

#include <algorithm>

TPlainTaskNode::~TPlainTaskNode() {
    // Each child takes itself out of the list as it goes.
    while (!m_children.empty())
        delete m_children.back();
    if (m_parent) {
        // While children are being deleted above, this node is still linked to its parent, so a
        // current node deep in the subtree can also reach the root and clear m_current.
        TPlainTaskNode* root = Root();
        if (root->m_current == this)
            root->m_current = nullptr;
        auto& siblings = m_parent->m_children;
        siblings.erase(std::find(siblings.begin(), siblings.end(), this));
    }
}

TPlainTaskNode* TPlainTaskNode::Child(int Index) const {
    return Index >= 0 && Index < ChildCount() ? m_children[size_t(Index)] : nullptr;
}

TPlainTaskNode* TPlainTaskNode::AddChild(const QString& Text) {
    auto* n = new TPlainTaskNode;
    n->m_parent = this;
    n->m_text = Text;
    m_children.push_back(n);
    return n;
}

const TPlainTaskNode* TPlainTaskNode::Root() const {
    const TPlainTaskNode* n = this;
    while (n->m_parent)
        n = n->m_parent;
    return n;
}

TPlainTaskNode* TPlainTaskNode::Root() {
    TPlainTaskNode* n = this;
    while (n->m_parent)
        n = n->m_parent;
    return n;
}

bool TPlainTaskNode::Selected() const {
    return Root()->m_current == this;
}

void TPlainTaskNode::SetCurrent() {
    Root()->m_current = this;
}

// A node of the task tree as the marking objects see it: a text, children in order, an expanded
// state, whether it is its tree's current node, and the object it holds. The operator's tree makes
// nodes that are its own items; TPlainTaskNode is a tree of plain nodes for objects without one.
#pragma once

#include <QString>

#include <vector>

class TGlyph;

class TTaskNode {
public:
    TTaskNode() = default;
    // Deleting a node deletes its children and takes it out of its parent, never the objects held.
    virtual ~TTaskNode() = default;
    TTaskNode(const TTaskNode&) = delete;
    TTaskNode& operator=(const TTaskNode&) = delete;

    virtual int ChildCount() const = 0;
    // Null for an index out of range.
    virtual TTaskNode* Child(int Index) const = 0;
    // A new node at the end of the children, with its text.
    virtual TTaskNode* AddChild(const QString& Text) = 0;
    virtual QString Text() const = 0;
    virtual void SetText(const QString& Text) = 0;
    virtual bool Expanded() const = 0;
    virtual void SetExpanded(bool Expanded) = 0;
    // True when the node is the current node of its tree.
    virtual bool Selected() const = 0;

    // The object held by the node (null for none); the node does not own it.
    TGlyph* Glyph() const { return m_glyph; }
    void SetGlyph(TGlyph* Glyph) { m_glyph = Glyph; }

private:
    TGlyph* m_glyph = nullptr;
};

class TPlainTaskNode : public TTaskNode {
public:
    TPlainTaskNode() = default;
    ~TPlainTaskNode() override;

    int ChildCount() const override { return int(m_children.size()); }
    TPlainTaskNode* Child(int Index) const override;
    TPlainTaskNode* AddChild(const QString& Text) override;
    QString Text() const override { return m_text; }
    void SetText(const QString& Text) override { m_text = Text; }
    bool Expanded() const override { return m_expanded; }
    void SetExpanded(bool Expanded) override { m_expanded = Expanded; }
    bool Selected() const override;

    TPlainTaskNode* Parent() const { return m_parent; }
    // Makes this node the current node of its tree (the tree is the topmost node above it).
    void SetCurrent();

private:
    const TPlainTaskNode* Root() const;
    TPlainTaskNode* Root();

    TPlainTaskNode* m_parent = nullptr;
    std::vector<TPlainTaskNode*> m_children;
    // Kept by the topmost node only.
    const TPlainTaskNode* m_current = nullptr;
    QString m_text;
    bool m_expanded = false;
};

// The explicit stack of the walks over expression nodes.  Internal.
//
// Trees come from model libraries and may be nested as deep as a library
// likes (a sum of a million terms sent as nested additions), so no walk
// over the nodes of a tree recurses on its depth: each keeps its pending
// nodes on a stack of this kind, whose first entries live in the walk's
// own frame so that shallow trees walk without allocating.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "equations/expressionnode.h"

namespace velt {

// The operands the walks visit below a node: the children of a plain
// operator, the elements of a vector node.  The conditional and procedural
// kinds have none here: their trees and arguments are walked by their own
// operations.
template <class F>
void ForEachOperand(ExpressionNode* n, F&& f) {
  if (VectorExpressionNode* v = n->AsVectorNode()) {
    for (ExpressionNode* e : v->Elements()) f(e);
    return;
  }
  if (!n->HasWalkedOperands()) return;
  if (n->Left() != nullptr) f(n->Left());
  if (n->Right() != nullptr) f(n->Right());
}

// The same from the last operand to the first: pushed in this order onto a
// stack, the operands pop in their own order.
template <class F>
void ForEachOperandReversed(ExpressionNode* n, F&& f) {
  if (VectorExpressionNode* v = n->AsVectorNode()) {
    const std::vector<ExpressionNode*>& e = v->Elements();
    for (size_t i = e.size(); i-- > 0;) f(e[i]);
    return;
  }
  if (!n->HasWalkedOperands()) return;
  if (n->Right() != nullptr) f(n->Right());
  if (n->Left() != nullptr) f(n->Left());
}


template <class T, size_t kInline = 48>
class WalkStack {
 public:
  WalkStack() = default;
  explicit WalkStack(const T& first) { Push(first); }
  WalkStack(const WalkStack&) = delete;
  WalkStack& operator=(const WalkStack&) = delete;

  bool Empty() const noexcept { return m_size == 0; }
  void Push(const T& value) {
    if (m_size < kInline) {
      m_inline[m_size] = value;
    } else if (m_size - kInline < m_spill.size()) {
      m_spill[m_size - kInline] = value;
    } else {
      m_spill.push_back(value);
    }
    ++m_size;
  }
  T Pop() noexcept {
    --m_size;
    return m_size < kInline ? m_inline[m_size] : m_spill[m_size - kInline];
  }

 private:
  std::array<T, kInline> m_inline;  // written before read
  std::vector<T> m_spill;
  size_t m_size = 0;
};

// Walks the subtree of root children first.  enter(n) answers whether to
// go below n (false: n is done, it saw to itself); leave(n) follows once
// n's operands are done.
template <class Enter, class Leave>
void PostOrder(ExpressionNode* root, Enter&& enter, Leave&& leave) {
  struct Frame {
    ExpressionNode* node;
    bool expanded;
  };
  WalkStack<Frame> stack(Frame{root, false});
  while (!stack.Empty()) {
    const Frame f = stack.Pop();
    if (f.expanded) {
      leave(f.node);
      continue;
    }
    if (!enter(f.node)) continue;
    stack.Push({f.node, true});
    ForEachOperandReversed(f.node, [&stack](ExpressionNode* c) { stack.Push({c, false}); });
  }
}

}  // namespace velt

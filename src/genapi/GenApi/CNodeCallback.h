#pragma once
// Node callbacks. A node owns the callbacks registered on it and calls Destroy() when it lets
// one go (on deregistration and when its node map is destroyed); Destroy() deletes by default.
#include <functional>

#include "GenApi/Interfaces.h"

namespace GenApi {

class CNodeCallback {
public:
    CNodeCallback(INode* pNode, ECallbackType CallbackType) : m_node(pNode), m_type(CallbackType) {}
    virtual ~CNodeCallback() = default;
    virtual void operator()(ECallbackType CallbackType) const = 0;
    virtual void Destroy() { delete this; }
    INode* GetNode() const { return m_node; }
    ECallbackType GetCallbackType() const { return m_type; }

protected:
    INode* m_node;
    ECallbackType m_type;
};

namespace Internal {

template <class Client>
class MemberNodeCallback final : public CNodeCallback {
public:
    using Method = void (Client::*)(INode*);
    MemberNodeCallback(INode* node, Client& client, Method m, ECallbackType t)
        : CNodeCallback(node, t), m_client(client), m_method(m) {}
    void operator()(ECallbackType t) const override {
        if (t == m_type && m_method) (m_client.*m_method)(m_node);
    }

private:
    Client& m_client;
    Method m_method;
};

class FunctionNodeCallback final : public CNodeCallback {
public:
    FunctionNodeCallback(INode* node, std::function<void(INode*)> f, ECallbackType t)
        : CNodeCallback(node, t), m_f(std::move(f)) {}
    void operator()(ECallbackType t) const override {
        if (t == m_type && m_f) m_f(m_node);
    }

private:
    std::function<void(INode*)> m_f;
};

}  // namespace Internal

// Registers a member function of a client; returns 0 on failure (null node).
template <class Client>
CallbackHandleType Register(INode* pNode, Client& client, void (Client::*method)(INode*),
                            ECallbackType CallbackType = cbPostInsideLock) {
    if (!pNode) return 0;
    return pNode->RegisterCallback(
        new Internal::MemberNodeCallback<Client>(pNode, client, method, CallbackType));
}

inline CallbackHandleType Register(INode* pNode, std::function<void(INode*)> function,
                                   ECallbackType CallbackType = cbPostInsideLock) {
    if (!pNode) return 0;
    return pNode->RegisterCallback(
        new Internal::FunctionNodeCallback(pNode, std::move(function), CallbackType));
}

// Removes a registration made on any node map; false for an unknown handle, including one whose
// node map has been destroyed meanwhile.
bool Deregister(CallbackHandleType hCallback);

}  // namespace GenApi

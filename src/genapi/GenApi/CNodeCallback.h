#pragma once
// Node callbacks. A node owns the callbacks registered on it and calls Destroy() when it lets
// one go (on deregistration and when its node map is destroyed); Destroy() deletes by default.
#include <functional>

#include "GenApi/Interfaces.h"

namespace GenApi {

class CNodeCallback {
public:
    CNodeCallback(INode* pNode, ECallbackType CallbackType) : node_(pNode), type_(CallbackType) {}
    virtual ~CNodeCallback() = default;
    virtual void operator()(ECallbackType CallbackType) const = 0;
    virtual void Destroy() { delete this; }
    INode* GetNode() const { return node_; }
    ECallbackType GetCallbackType() const { return type_; }

protected:
    INode* node_;
    ECallbackType type_;
};

namespace Internal {

template <class Client>
class MemberNodeCallback final : public CNodeCallback {
public:
    using Method = void (Client::*)(INode*);
    MemberNodeCallback(INode* node, Client& client, Method m, ECallbackType t)
        : CNodeCallback(node, t), client_(client), method_(m) {}
    void operator()(ECallbackType t) const override {
        if (t == type_ && method_) (client_.*method_)(node_);
    }

private:
    Client& client_;
    Method method_;
};

class FunctionNodeCallback final : public CNodeCallback {
public:
    FunctionNodeCallback(INode* node, std::function<void(INode*)> f, ECallbackType t)
        : CNodeCallback(node, t), f_(std::move(f)) {}
    void operator()(ECallbackType t) const override {
        if (t == type_ && f_) f_(node_);
    }

private:
    std::function<void(INode*)> f_;
};

} // namespace Internal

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

} // namespace GenApi

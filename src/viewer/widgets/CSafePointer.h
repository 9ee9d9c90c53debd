#pragma once
// A GenApi interface pointer that becomes empty when GenApi destroys its node (or, for a node
// map, the map's node "Root"). The pointer listens through a small callback object of its
// own that shares only the held pointer with it, so a callback that GenApi lets go late (after
// it ran in another thread) never reaches a destroyed CSafePointer; each assignment uses a
// fresh shared state, so a late release of an earlier registration cannot empty a later one.
#include <atomic>
#include <memory>
#include <type_traits>

#include "GenApi/CNodeCallback.h"
#include "GenApi/Interfaces.h"
#include "GenICam/GCException.h"

template <class T, class B = GenApi::IBase>
class CSafePointer {
public:
    CSafePointer() = default;
    template <class U>
    explicit CSafePointer(U* object) {
        assign(object);
    }
    ~CSafePointer() { release(true); }
    CSafePointer(const CSafePointer&) = delete;
    CSafePointer& operator=(const CSafePointer&) = delete;

    template <class U>
    CSafePointer& operator=(U* object) {
        assign(object);
        return *this;
    }

    // Holds the object's T interface (nothing when it has none) and listens for the
    // destruction of its node.
    template <class U>
    void assign(U* object) {
        release(true);
        if (!object) return;
        T* held = dynamic_cast<T*>(object);
        if (!held) return;
        m_state = std::make_shared<State>();
        m_state->ptr.store(held);
        GenApi::INode* node = watchedNode(object);
        if (!node) return;
        try {
            m_handle = node->RegisterCallback(new Hook(node, m_state));
            if (m_handle) m_node = node;
        } catch (...) {
            m_handle = 0;
        }
    }

    // Empties the pointer; with `deregister`, the registration is removed first (errors,
    // such as a node map that is gone, are ignored).
    void release(bool deregister) {
        if (deregister && m_handle && get()) {
            try {
                m_node->DeregisterCallback(m_handle);
            } catch (...) {
            }
        }
        if (m_state) m_state->ptr.store(nullptr);
        m_state.reset();
        m_handle = 0;
        m_node = nullptr;
    }

    [[nodiscard]] T* get() const { return m_state ? m_state->ptr.load() : nullptr; }
    operator T*() const { return get(); }
    T* operator->() const {
        T* p = get();
        if (!p) throw LOGICAL_ERROR_EXCEPTION("NULL pointer dereferenced");
        return p;
    }
    [[nodiscard]] bool IsValid() const { return get() != nullptr; }
    // True once GenApi has destroyed the held object; a pointer that never held one is not gone.
    [[nodiscard]] bool isGone() const { return m_state && !m_state->ptr.load(); }

    [[nodiscard]] bool IsImplemented() const { return GenApi::IsImplemented(mode()); }
    [[nodiscard]] bool IsAvailable() const { return GenApi::IsAvailable(mode()); }
    [[nodiscard]] bool IsReadable() const { return GenApi::IsReadable(mode()); }
    [[nodiscard]] bool IsWritable() const { return GenApi::IsWritable(mode()); }

private:
    struct State {
        std::atomic<T*> ptr{nullptr};
    };

    class Hook final : public GenApi::CNodeCallback {
    public:
        Hook(GenApi::INode* node, std::shared_ptr<State> state)
            : CNodeCallback(node, GenApi::cbPostOutsideLock), m_state(std::move(state)) {}
        void operator()(GenApi::ECallbackType) const override {}
        void Destroy() override {
            m_state->ptr.store(nullptr);
            delete this;
        }

    private:
        std::shared_ptr<State> m_state;
    };

    template <class U>
    static GenApi::INode* watchedNode(U* object) {
        if constexpr (std::is_base_of_v<GenApi::INodeMap, U>) {
            return object->GetNode("Root");
        } else if constexpr (std::is_base_of_v<GenApi::IBase, U>) {
            return dynamic_cast<GenApi::INode*>(object);
        } else {
            return nullptr;
        }
    }

    GenApi::EAccessMode mode() const {
        T* p = get();
        if (!p) return GenApi::NI;
        if constexpr (std::is_base_of_v<GenApi::IBase, T>) {
            return p->GetAccessMode();
        } else {
            return GenApi::RW;
        }
    }

    std::shared_ptr<State> m_state;
    GenApi::CallbackHandleType m_handle = 0;
    GenApi::INode* m_node = nullptr;
};

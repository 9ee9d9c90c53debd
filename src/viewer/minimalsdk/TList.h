/*
 * Wraps a vector that the list owns, with virtual methods over it. Access by index goes through
 * checked() or checkedBack(), which throw instead of reading past the end, and push_back, resize
 * and reserve call growCheck() before they touch the vector. Iterators and data() come straight
 * from the vector: they are not checked, and they become invalid when the vector's own would.
 */
#pragma once
// A list of info objects behind a pointer, so that the list object keeps one size whatever the
// standard library's vector looks like. Element access is range-checked.
#include <cstddef>
#include <stdexcept>
#include <vector>

namespace Lumen {

template <class T>
class TList {
public:
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;

    // The most elements a list may hold.
    static constexpr std::size_t kMaxSize = 536870911;

    // Both constructors allocate, so m_items is not null and the methods use it without a test.
    TList() : m_items(new std::vector<T>) {}
    // Declaring the copy operations suppresses the implicit moves, so moving a list copies its
    // elements.
    TList(const TList& other) : m_items(new std::vector<T>(*other.m_items)) {}
    TList& operator=(const TList& other) {
        // Copies the elements and keeps this list's own vector; copying the pointer would make two
        // destructors delete the same vector.
        if (this != &other) *m_items = *other.m_items;
        return *this;
    }

    virtual ~TList() { delete m_items; }
    virtual void assign(std::size_t count, const T& value) { m_items->assign(count, value); }
    virtual void clear() { m_items->clear(); }
    virtual iterator erase(std::size_t index) {
        return m_items->erase(m_items->begin() + checked(index));
    }
    virtual iterator erase(iterator pos) { return m_items->erase(pos); }
    virtual T& at(std::size_t index) { return (*m_items)[checked(index)]; }
    virtual const T& at(std::size_t index) const { return (*m_items)[checked(index)]; }
    virtual T& back() { return at(checkedBack()); }
    virtual const T& back() const { return at(checkedBack()); }
    virtual iterator begin() { return m_items->begin(); }
    virtual const_iterator begin() const { return m_items->begin(); }
    virtual std::size_t capacity() const { return m_items->capacity(); }
    virtual iterator end() { return m_items->end(); }
    virtual const_iterator end() const { return m_items->end(); }
    virtual T* data() { return m_items->data(); }
    virtual const T* data() const { return m_items->data(); }
    virtual std::size_t max_size() const { return kMaxSize; }
    virtual std::size_t size() const { return m_items->size(); }
    // Inserting at size() appends.
    virtual void insert(std::size_t index, const T& value) {
        // Unlike checked(), this accepts index == size(): with 3 elements, 3 appends and 4 throws.
        if (index > m_items->size()) throw std::out_of_range("invalid vector<T> subscript");
        m_items->insert(m_items->begin() + static_cast<std::ptrdiff_t>(index), value);
    }
    virtual iterator insert(iterator pos, const T& value) { return m_items->insert(pos, value); }
    virtual bool empty() const { return m_items->empty(); }
    virtual void pop_back() {
        // pop_back on an empty vector is undefined behaviour, so an empty list is left as it is.
        if (!m_items->empty()) m_items->pop_back();
    }
    virtual void push_back(const T& value) {
        // Tests the size after the push, so the list may reach kMaxSize but not pass it.
        growCheck(m_items->size() + 1);
        m_items->push_back(value);
    }
    virtual void resize(std::size_t count) {
        growCheck(count);
        m_items->resize(count);
    }
    virtual void reserve(std::size_t count) {
        growCheck(count);
        m_items->reserve(count);
    }

    // Goes through at(), so a subscript is checked here, unlike the vector's own.
    T& operator[](std::size_t index) { return at(index); }
    const T& operator[](std::size_t index) const { return at(index); }

private:
    std::ptrdiff_t checked(std::size_t index) const {
        if (index >= m_items->size()) throw std::out_of_range("invalid vector<T> subscript");
        return static_cast<std::ptrdiff_t>(index);
    }
    std::size_t checkedBack() const {
        // On an empty list size() - 1 would wrap round to a huge index.
        if (m_items->empty()) throw std::out_of_range("invalid vector<T> subscript");
        return m_items->size() - 1;
    }
    static void growCheck(std::size_t count) {
        if (count > kMaxSize) throw std::length_error("vector<T> too long");
    }

    std::vector<T>* m_items;
};

}  // namespace Lumen

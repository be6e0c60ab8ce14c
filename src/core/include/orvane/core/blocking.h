#pragma once
// Runs blocking work on the blocking pool and awaits it from a coroutine, which resumes on its
// own executor afterwards. The work cannot be abandoned: once started it runs to its end, even
// when the awaiting task is cancelled or destroyed, so it must own everything it touches.

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace orvane::core {

namespace blocking_detail {

// Not a coroutine on purpose: the work travels inside plain closures, never as a coroutine
// parameter.
struct Initiation {
  boost::asio::thread_pool::executor_type pool;

  template <class Handler, class F>
  void operator()(Handler handler, F work) const {
    auto resume = boost::asio::make_work_guard(boost::asio::get_associated_executor(handler));
    boost::asio::post(pool, [handler = std::move(handler), work = std::move(work), resume = std::move(resume)]() mutable {
      using R = std::invoke_result_t<F&>;
      std::exception_ptr failure;
      if constexpr (std::is_void_v<R>) {
        try {
          work();
        } catch (...) {
          failure = std::current_exception();
        }
        boost::asio::dispatch(resume.get_executor(),
                              [handler = std::move(handler), failure]() mutable { std::move(handler)(failure); });
      } else {
        std::optional<R> result;
        try {
          result.emplace(work());
        } catch (...) {
          failure = std::current_exception();
        }
        boost::asio::dispatch(resume.get_executor(), [handler = std::move(handler), failure,
                                                      result = std::move(result)]() mutable {
          std::move(handler)(failure, result ? std::move(*result) : R{});
        });
      }
    });
  }
};

template <class R>
struct Signature {
  using type = void(std::exception_ptr, R);
};
template <>
struct Signature<void> {
  using type = void(std::exception_ptr);
};

}  // namespace blocking_detail

// `work` is moved onto the pool; its result (default-constructible, or void) or its exception
// comes back to the caller.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(boost::asio::thread_pool::executor_type pool, F work) {
  using Sig = typename blocking_detail::Signature<std::invoke_result_t<F&>>::type;
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, Sig>(
      blocking_detail::Initiation{pool}, boost::asio::use_awaitable, std::move(work));
}

}  // namespace orvane::core

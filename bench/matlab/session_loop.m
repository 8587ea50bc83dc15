% One session of several on one server: waits until the clock (time(),
% seconds since the epoch) reaches START, then exchanges REQUEST through
% vantrix_exchange back to back until START + SECONDS, and prints
%   "session exchanges N wrong W errors E p99 P"
% N exchanges answered with EXPECTED, W answered otherwise, E errors, P
% the 99th percentile of one exchange in ms.
function status = session_loop(request, expected, start, seconds)
  pause(max(start - time(), 0));
  times = zeros(1, 200000);
  done = 0; wrong = 0; errors = 0;
  while time() < start + seconds
    started = tic;
    try
      answer = vantrix_exchange(request);
      if isequal(answer, expected)
        done = done + 1;
        times(done) = toc(started);
      else
        wrong = wrong + 1;
      end
    catch
      errors = errors + 1;
    end
  end
  sorted = sort(times(1:done));
  p99 = 0;
  if done > 0
    p99 = sorted(max(1, ceil(0.99 * done))) * 1000;
  end
  fprintf('session exchanges %d wrong %d errors %d p99 %.3f\n', done, wrong, errors, p99);
  status = 0;
end

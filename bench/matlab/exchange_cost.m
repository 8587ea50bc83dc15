% For each request of REQUESTS (a cell), times CALLS(k) exchanges through
% vantrix_exchange, and as many by the raw loop (vantrix(1, ...), then
% vantrix(2) with three outputs until the reply is stored), and prints the
% medians in microseconds: "vantrix_exchange NAME <us>" and
% "raw loop NAME <us>", NAME from NAMES. EXPECTED{k} is the answer.
function status = exchange_cost(names, requests, expected, calls)
  status = 1;
  for s = 1:numel(requests)
    request = requests{s};
    exchange = zeros(1, calls(s));
    for k = 1:calls(s)
      started = tic;
      answer = vantrix_exchange(request);
      exchange(k) = toc(started);
      if ~isequal(answer, expected{s})
        fprintf('vantrix_exchange returned %s, not %s\n', mat2str(answer), mat2str(expected{s}));
        return;
      end
    end
    raw = zeros(1, calls(s));
    for k = 1:calls(s)
      started = tic;
      r = vantrix(1, request);
      % The ready signal follows the stored reply by microseconds: a post
      % right after the last fetch may come before it.
      while r == 2
        r = vantrix(1, request);
      end
      answered = 0;
      while r == 0 && ~answered
        [r, row, answered] = vantrix(2);
      end
      raw(k) = toc(started);
      if r ~= 0 || ~isequal(row, expected{s})
        fprintf('the raw loop returned %d and %s, not %s\n', r, mat2str(row), ...
                mat2str(expected{s}));
        return;
      end
    end
    fprintf('vantrix_exchange %s %.1f\n', names{s}, median(exchange) * 1e6);
    fprintf('raw loop %s %.1f\n', names{s}, median(raw) * 1e6);
  end
  status = 0;
end

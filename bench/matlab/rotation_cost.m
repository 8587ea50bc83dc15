% The contenders of one answer size side by side, call by call: a
% do-nothing MEX call (vantrix_noop), an exchange by Octave itself on the
% terminal PORT through instrument-control's serialport, and
% vantrix_exchange through the server. Calls rotate, so that a machine
% whose speed drifts from one moment to the next slows all three alike.
%
% For each of ROUNDS rounds, each request of REQUESTS (a cell, names from
% NAMES) and each pause of PAUSES (seconds slept after every call; 0: back
% to back), CALLS(s) calls of each contender; prints one line a round:
%   "round R NAME pause P: noop X serialport Y exchange Z"
% the medians of that round in microseconds, P in ms. EXPECTED{s} is the
% answer vantrix_exchange must give, ANSWER_BYTES(s) the bytes serialport
% reads, FIRST(s) the first of them.
function status = rotation_cost(port, names, requests, expected, answer_bytes, first, ...
                                calls, rounds, pauses)
  status = 1;
  pkg('load', 'instrument-control');
  line = serialport(port, 'BaudRate', 115200, 'Timeout', 1);
  for r = 1:rounds
    for s = 1:numel(requests)
      request = requests{s};
      frame = uint8(request);
      for p = pauses
        times = zeros(3, calls(s));
        for k = 1:calls(s)
          for c = mod((k:k + 2) + r, 3) + 1
            started = tic;
            if c == 1
              vantrix_noop(2);
            elseif c == 2
              write(line, frame);
              answer = read(line, answer_bytes(s));
            else
              answer = vantrix_exchange(request);
            end
            times(c, k) = toc(started);
            if p > 0
              pause(p);
            end
            if c == 2 && (numel(answer) ~= answer_bytes(s) || double(answer(1)) ~= first(s))
              fprintf('serialport read %s, not %d bytes starting with %d\n', ...
                      mat2str(answer), answer_bytes(s), first(s));
              return;
            end
            if c == 3 && ~isequal(answer, expected{s})
              fprintf('vantrix_exchange returned %s, not %s\n', mat2str(answer), ...
                      mat2str(expected{s}));
              return;
            end
          end
        end
        m = median(times, 2) * 1e6;
        fprintf('round %d %s pause %g: noop %.1f serialport %.1f exchange %.1f\n', ...
                r, names{s}, p * 1000, m(1), m(2), m(3));
      end
    end
  end
  clear line;
  status = 0;
end
